#include "pyramid/CatalogueQuery.h"

#include "platform/MorveltError.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

#include <limits>

namespace {

// The session is gone (server restarted, connection killed or timed out). With "server has gone away"
// the statement never reached the server; with "lost connection during query" it may have, so only a
// statement that changes nothing may be sent again then.
bool SessionLost(const QSqlError &error, const QString &sql)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("2006") ||
           (code == QLatin1String("2013") && sql.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive));
}

} // namespace

void OpenCatalogueConnection(QSqlDatabase &connection)
{
    if (!connection.isOpen() && !connection.open())
        throw TMorveltError(connection.lastError().text());
}

TCatalogueQuery::TCatalogueQuery(QSqlDatabase connection) : Connection(std::move(connection)) {}

void TCatalogueQuery::EnsureOpen()
{
    OpenCatalogueConnection(Connection);
    if (!UsedSession) {
        Query = QSqlQuery(Connection);
        Query.setForwardOnly(true);
    }
}

void TCatalogueQuery::Execute(const QString &sql)
{
    EnsureOpen();
    if (!Query.exec(sql)) {
        const QSqlError error = Query.lastError();
        // The connection does not reconnect by itself. A first statement has no session state to
        // lose, so reconnect and run it once more; a later one (such as LAST_INSERT_ID()) would read
        // another session and must fail instead.
        if (SessionLost(error, sql)) {
            Connection.close();
            if (!UsedSession) {
                EnsureOpen();
                if (Query.exec(sql)) {
                    UsedSession = true;
                    return;
                }
            }
        }
        throw TMorveltError(Query.lastError().text());
    }
    UsedSession = true;
}

bool TCatalogueQuery::Next()
{
    return Query.next();
}

int TCatalogueQuery::IntField(const QString &column) const
{
    const int index = Query.record().indexOf(column);
    if (index < 0)
        throw TMorveltError(QStringLiteral("Field '%1' not found").arg(column));
    return IntegerFieldValue(column, Query.value(index));
}

int IntegerFieldValue(const QString &column, const QVariant &value)
{
    // Through the text, whatever type the driver chose: a real number counts only when it is whole.
    bool whole = false;
    const qlonglong number = value.isNull() ? 0 : value.toString().toLongLong(&whole);
    if (!whole || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw TMorveltError(QStringLiteral("Field '%1' holds no integer value: %2")
                                .arg(column, value.isNull() ? QStringLiteral("NULL")
                                                            : QLatin1Char('\'') + value.toString() + QLatin1Char('\'')));
    return int(number);
}

bool IsNextLevelRow(int levelsSoFar, int level, int divX, int divY)
{
    return level == levelsSoFar && level >= 0 && level <= MaxLevelNumber && divY == divX && divX == (1 << level);
}

int InsertLevelRow(TCatalogueQuery &query, int imageId, int level)
{
    constexpr int SegmentSize = 256;
    query.Execute(QStringLiteral("INSERT INTO DetailedPictures_Levels (idDetailedPictureVisualization,Level,DivX,DivY,SegmentWidth,SegmentHeight,id) VALUES(%1,%2,%3,%4,%5,%6,0)")
                      .arg(imageId)
                      .arg(level)
                      .arg(1 << level)
                      .arg(1 << level)
                      .arg(QString::number(double(SegmentSize), 'g'))
                      .arg(QString::number(double(SegmentSize), 'g')));
    query.Execute(QStringLiteral("SELECT LAST_INSERT_ID() maxID"));
    if (!query.Next())
        throw TMorveltError(QStringLiteral("no id returned for the new level"));
    return query.IntField(QStringLiteral("maxID"));
}

void DeleteLevelRow(TCatalogueQuery &query, int id)
{
    query.Execute(QStringLiteral("DELETE FROM DetailedPictures_Levels WHERE id = %1").arg(id));
}
