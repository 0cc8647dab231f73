#pragma once

#include <QSqlDatabase>
#include <QString>

// The catalogue connection's parameter file, MySQLParams.cfg, with the keys HostName, Port, Database,
// User_Name and Password.
inline const QString ConnectionParamsFileName = QStringLiteral("MySQLParams.cfg");

// How long the catalogue server may take to answer one read or write of a statement before the
// statement fails: a server that stops answering, or a table lock held elsewhere, ends in an error.
constexpr int CatalogueAnswerSeconds = 30;

// A closed MySQL connection under the given Qt connection name, port 3306 until parameters are applied;
// connecting may take 10 s, each read or write of a statement answerSeconds.
QSqlDatabase NewCatalogueConnection(const QString &connectionName, int answerSeconds = CatalogueAnswerSeconds);

// Reads the parameter file and copies host, port, database, user and password into the connection in
// this order. A missing file, or a port that is not an integer or not from 1 to 65535, fails at that
// point, the values copied before it staying in the connection.
void ApplyConnectionParams(QSqlDatabase &connection, const QString &paramsFile);

// The message of a connection that failed to open: the host and port it tried, where they are set (the
// parameter file in the working directory), and the server's or driver's text.
QString ConnectionFailure(const QSqlDatabase &connection, const QString &paramsFile);

// Whether users other than the owner may read the parameter file, which holds the password.
bool ReadableByOthers(const QString &paramsFile);
