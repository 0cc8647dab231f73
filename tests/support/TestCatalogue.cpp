/*
 * Opens connections to the test catalogue and runs plain SQL on its level rows, turning failures
 * into std::runtime_error so that a test stops with the server's message. Each editor gets a
 * connection under its own name, while the row functions share one, opened at their first use.
 * Both kinds take their parameters from the file that the environment variable names.
 */
#include "TestCatalogue.h"

#include "pyramid/ConnectionParams.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <stdexcept>

namespace {

// Counted up before use, so the first editor's connection is test-editor-1. Qt knows connections
// by name, and adding a name twice would replace the earlier connection.
std::atomic<int> ConnectionCounter{0};

QSqlDatabase OpenTestConnection(const QString &name)
{
    QSqlDatabase connection = NewCatalogueConnection(name);
    ApplyConnectionParams(connection, TestCatalogueParamsFile());
    if (!connection.open())
        throw std::runtime_error("cannot reach the test catalogue: " + connection.lastError().text().toStdString());
    return connection;
}

// One connection of the test's own for checking and arranging rows.
QSqlDatabase Direct()
{
    static const QString name = QStringLiteral("test-direct");
    if (!QSqlDatabase::contains(name))
        OpenTestConnection(name);
    // Qt allows a connection only in the thread that created it, so the row functions belong to
    // the thread that called one of them first.
    return QSqlDatabase::database(name);
}

} // namespace

QString TestCatalogueParamsFile()
{
    const QString file = qEnvironmentVariable("MORVELT_TEST_DB");
    if (file.isEmpty() || !QFileInfo(file).isFile())
        throw std::runtime_error("MORVELT_TEST_DB must name the MySQLParams.cfg of the test catalogue server "
                                 "(scripts/test starts one)");
    // Absolute, so the path still holds after a test changes the current folder.
    return QFileInfo(file).absoluteFilePath();
}

TTestEditor::TTestEditor() : ConnectionName(QStringLiteral("test-editor-%1").arg(++ConnectionCounter))
{
    OpenTestConnection(ConnectionName);
}

TTestEditor::~TTestEditor()
{
    // The false keeps Qt from reopening the connection just to close it. The handle is a temporary
    // that is gone before removeDatabase, which warns while a handle is still in use.
    QSqlDatabase::database(ConnectionName, false).close();
    QSqlDatabase::removeDatabase(ConnectionName);
}

QSqlDatabase TTestEditor::Connection()
{
    return QSqlDatabase::database(ConnectionName, false);
}

namespace TestCatalogue {

void Exec(const QString &sql)
{
    QSqlQuery query(Direct());
    if (!query.exec(sql))
        throw std::runtime_error(("test catalogue: " + query.lastError().text() + " in " + sql).toStdString());
}

QVariant Value(const QString &sql)
{
    QSqlQuery query(Direct());
    if (!query.exec(sql))
        throw std::runtime_error(("test catalogue: " + query.lastError().text() + " in " + sql).toStdString());
    return query.next() ? query.value(0) : QVariant();
}

int InsertLevel(int imageId, int level, int divX, int divY)
{
    QSqlQuery query(Direct());
    query.prepare(QStringLiteral("INSERT INTO DetailedPictures_Levels "
                                 "(idDetailedPictureVisualization,Level,DivX,DivY,SegmentWidth,SegmentHeight) "
                                 "VALUES (?,?,?,?,256,256)"));
    query.addBindValue(imageId);
    query.addBindValue(level);
    query.addBindValue(divX);
    query.addBindValue(divY);
    if (!query.exec())
        throw std::runtime_error(("test catalogue: " + query.lastError().text()).toStdString());
    return query.lastInsertId().toInt();
}

// Deletes every row of probeImageId, so that image must have none worth keeping. If the probe row
// gets id 41, the answer is 42, which holds until something else inserts a row.
int NextLevelId(int probeImageId)
{
    const int probe = InsertLevel(probeImageId, 0, 1, 1);
    DeleteImage(probeImageId);
    return probe + 1;
}

QList<TLevelRow> Levels(int imageId)
{
    QSqlQuery query(Direct());
    query.prepare(QStringLiteral("SELECT id, Level, DivX, DivY, SegmentWidth, SegmentHeight FROM DetailedPictures_Levels "
                                 "WHERE idDetailedPictureVisualization = ? ORDER BY Level, id"));
    query.addBindValue(imageId);
    if (!query.exec())
        throw std::runtime_error(("test catalogue: " + query.lastError().text()).toStdString());
    QList<TLevelRow> rows;
    while (query.next())
        rows.append({query.value(0).toInt(), query.value(1).toInt(), query.value(2).toInt(), query.value(3).toInt(),
                     query.value(4).toInt(), query.value(5).toInt()});
    return rows;
}

void DeleteImage(int imageId)
{
    Exec(QStringLiteral("DELETE FROM DetailedPictures_Levels WHERE idDetailedPictureVisualization = %1").arg(imageId));
}

} // namespace TestCatalogue
