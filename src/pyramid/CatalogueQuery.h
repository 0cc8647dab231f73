#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// One query object on the catalogue connection. Every statement first opens the connection when it is
// closed; a failure raises the connection layer's own error text. Statements are plain text; autocommit
// is on, so each takes effect at once.
class TCatalogueQuery {
public:
    explicit TCatalogueQuery(QSqlDatabase connection);

    void Execute(const QString &sql);
    bool Next();
    int IntField(const QString &column) const;

private:
    void EnsureOpen();

    QSqlDatabase Connection;
    QSqlQuery Query;
    bool UsedSession = false;
};

// Opens the connection when it is not open; raises the connection layer's error when that fails.
void OpenCatalogueConnection(QSqlDatabase &connection);
