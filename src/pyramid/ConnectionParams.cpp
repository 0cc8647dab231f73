/*
 * Prepares the MySQL connection to the catalogue and words its failures; nothing here opens it. A
 * connection is created with timeouts and a default port, then filled from the parameter file, and
 * only then can the caller open it. The failure text reads the connection's last error, so it
 * belongs right after a failed open.
 */
#include "pyramid/ConnectionParams.h"

#include "platform/IntegerText.h"
#include "platform/NameValueFile.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>
#include <QSqlError>

QSqlDatabase NewCatalogueConnection(const QString &connectionName, int answerSeconds)
{
    // Qt replaces a connection already registered under the same name, so connections in use
    // together need different names.
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connectionName);
    connection.setPort(3306);
    // An unreachable host fails within seconds instead of holding the program for minutes, and so does
    // a server that stops answering later.
    connection.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10;MYSQL_OPT_READ_TIMEOUT=%1;MYSQL_OPT_WRITE_TIMEOUT=%1")
                                     .arg(answerSeconds));
    return connection;
}

void ApplyConnectionParams(QSqlDatabase &connection, const QString &paramsFile)
{
    const TNameValueList params = TNameValueList::LoadFromFile(paramsFile);
    connection.setHostName(params.Value(QStringLiteral("HostName")));
    const int port = TextToInt(params.Value(QStringLiteral("Port")));
    // Checked before setPort: 65536 throws here, and the connection keeps its earlier port.
    if (port < 1 || port > 65535)
        throw TMorveltError(QStringLiteral("Port=%1 in %2 is no port number: it must be from 1 to 65535")
                                .arg(port).arg(QDir::toNativeSeparators(paramsFile)));
    connection.setPort(port);
    connection.setDatabaseName(params.Value(QStringLiteral("Database")));
    connection.setUserName(params.Value(QStringLiteral("User_Name")));
    connection.setPassword(params.Value(QStringLiteral("Password")));
}

QString ConnectionFailure(const QSqlDatabase &connection, const QString &paramsFile)
{
    // The MySQL client takes an empty host as the local machine.
    const QString host = connection.hostName().isEmpty() ? QStringLiteral("localhost") : connection.hostName();
    return QStringLiteral("cannot connect to the catalogue server at %1 port %2, as HostName and Port of %3 in the "
                          "working directory %4 say: %5")
        .arg(host).arg(connection.port())
        .arg(QDir::toNativeSeparators(paramsFile), QDir::toNativeSeparators(QDir::currentPath()), connection.lastError().text());
}

bool ReadableByOthers(const QString &paramsFile)
{
    // Either bit is enough: mode 0640 gives true, 0600 false.
    return QFile::permissions(paramsFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}
