#include "cli/CliEditor.h"

#include "cli/Progress.h"
#include "pyramid/ConnectionParams.h"

#include <cstdio>

TCliEditor::TCliEditor() : ConnectionName(QStringLiteral("morvelt-cli"))
{
    QSqlDatabase connection = NewCatalogueConnection(ConnectionName);
    ApplyConnectionParams(connection, ConnectionParamsFileName);
}

TCliEditor::~TCliEditor()
{
    QSqlDatabase::database(ConnectionName, false).close();
    QSqlDatabase::removeDatabase(ConnectionName);
}

QSqlDatabase TCliEditor::Connection()
{
    return QSqlDatabase::database(ConnectionName, false);
}

std::unique_ptr<IOperationProgress> TCliEditor::StartProgress(const QString &label, qint64 total, TCancel)
{
    return std::make_unique<TProgress>(label, total);
}

void TCliEditor::Warn(const QString &message)
{
    std::fprintf(stderr, "warning: %s\n", message.toLocal8Bit().constData());
}
