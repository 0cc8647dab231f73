#include "pyramid/ConnectionParams.h"

#include "platform/IntegerText.h"
#include "platform/NameValueFile.h"

QSqlDatabase NewCatalogueConnection(const QString &connectionName, int answerSeconds)
{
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
    connection.setPort(TextToInt(params.Value(QStringLiteral("Port"))));
    connection.setDatabaseName(params.Value(QStringLiteral("Database")));
    connection.setUserName(params.Value(QStringLiteral("User_Name")));
    connection.setPassword(params.Value(QStringLiteral("Password")));
}
