#pragma once

#include <QSqlDatabase>
#include <QString>

// The catalogue connection's parameter file, MySQLParams.cfg, with the keys HostName, Port, Database,
// User_Name and Password.
inline const QString ConnectionParamsFileName = QStringLiteral("MySQLParams.cfg");

// A closed MySQL connection under the given Qt connection name, port 3306 until parameters are applied.
QSqlDatabase NewCatalogueConnection(const QString &connectionName);

// Reads the parameter file and copies host, port, database, user and password into the connection in
// this order. A missing file or a port that is not an integer fails at that point, the values copied
// before it staying in the connection.
void ApplyConnectionParams(QSqlDatabase &connection, const QString &paramsFile);
