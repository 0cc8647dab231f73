/*
 * Serves an opened image from the command line, with a database connection registered under a
 * fixed name. The constructor registers and configures it, Connection opens it when it is needed,
 * and the destructor closes and unregisters it.
 */
#include "cli/CliEditor.h"

#include "cli/Progress.h"
#include "platform/MorveltError.h"
#include "pyramid/ConnectionParams.h"

#include <cstdio>

TCliEditor::TCliEditor() : ConnectionName(QStringLiteral("morvelt-cli"))
{
    QSqlDatabase connection = NewCatalogueConnection(ConnectionName);
    ApplyConnectionParams(connection, ConnectionParamsFileName);
    // Static, so that one process warns once however many editors it makes.
    static bool warnedOfReaders = false;
    if (!warnedOfReaders && ReadableByOthers(ConnectionParamsFileName)) {
        warnedOfReaders = true;
        Warn(QStringLiteral("%1 holds the password and other users can read it: chmod 600 %1").arg(ConnectionParamsFileName));
    }
}

TCliEditor::~TCliEditor()
{
    // The handle is a temporary that ends with this statement, since Qt wants no handle left when
    // a connection is removed.
    QSqlDatabase::database(ConnectionName, false).close();
    QSqlDatabase::removeDatabase(ConnectionName);
}

QSqlDatabase TCliEditor::Connection()
{
    // The false keeps Qt from opening the connection itself, so a failure is met below and
    // reported.
    QSqlDatabase connection = QSqlDatabase::database(ConnectionName, false);
    if (!connection.isOpen() && !connection.open())
        throw TMorveltError(ConnectionFailure(connection, ConnectionParamsFileName));
    return connection;
}

std::unique_ptr<IOperationProgress> TCliEditor::StartProgress(const QString &label, qint64 total, TCancel)
{
    return std::make_unique<TProgress>(label, total);
}

void TCliEditor::Warn(const QString &message)
{
    std::fprintf(stderr, "warning: %s\n", message.toLocal8Bit().constData());
}
