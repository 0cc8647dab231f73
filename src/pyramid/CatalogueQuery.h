#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// One query object on the catalogue connection. Every statement first opens the connection when it is
// closed; a failure raises the connection layer's own error text. Statements are plain text; autocommit
// is on, so each takes effect at once.
class TCatalogueQuery {
public:
    explicit TCatalogueQuery(QSqlDatabase connection);

    void Execute(const QString &sql);
    bool Next();
    // The column's value of the current row; fails naming the column when it is missing or holds no
    // integer (see IntegerFieldValue).
    int IntField(const QString &column) const;

private:
    void EnsureOpen();

    QSqlDatabase Connection;
    QSqlQuery Query;
    bool UsedSession = false;
};

// A column's value as a 32-bit integer. NULL, text that is not a whole decimal number and values out of
// range fail with "Field '<column>' holds no integer value: <value>".
int IntegerFieldValue(const QString &column, const QVariant &value);

// Levels whose cells per side still fit a 32-bit integer.
constexpr int MaxLevelNumber = 30;

// True when a catalogue row can be the next level of an image that has levelsSoFar levels: every
// operation takes list positions for level numbers, so the rows must number the levels 0, 1, 2, ... in
// order, each with 2^Level cells per side.
bool IsNextLevelRow(int levelsSoFar, int level, int divX, int divY);

// Opens the connection when it is not open; raises the connection layer's error when that fails.
void OpenCatalogueConnection(QSqlDatabase &connection);

// Inserts the catalogue row of level number level of image imageId (2^level cells a side, segments of
// 256 × 256) through query and answers the row id the server gave it.
int InsertLevelRow(TCatalogueQuery &query, int imageId, int level);
// Deletes the catalogue row of the level with row id id through query.
void DeleteLevelRow(TCatalogueQuery &query, int id);
