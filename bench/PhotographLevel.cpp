#include "PhotographLevel.h"

#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/ConnectionParams.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <cstdio>
#include <cstdlib>

#include <numeric>

namespace {

const QString BenchConnection = QStringLiteral("bench-catalogue");

} // namespace

TCatalogueEditor::TCatalogueEditor()
{
    QSqlDatabase connection = NewCatalogueConnection(BenchConnection);
    ApplyConnectionParams(connection, ConnectionParamsFileName);
}

TCatalogueEditor::~TCatalogueEditor()
{
    QSqlDatabase::database(BenchConnection, false).close();
    QSqlDatabase::removeDatabase(BenchConnection);
}

QSqlDatabase TCatalogueEditor::Connection()
{
    return QSqlDatabase::database(BenchConnection, false);
}

void EnterBenchWorkFolder()
{
    static QTemporaryDir work;
    if (!QFile::copy(ConnectionParamsFileName, work.filePath(ConnectionParamsFileName))) {
        std::fprintf(stderr, "no MySQLParams.cfg here: run the benchmark in a folder with one (scripts/dbserver start FOLDER makes a server and one)\n");
        std::exit(2);
    }
    QDir::setCurrent(work.path());
}

void KeepHistory(bool keep)
{
    FileSystem::WriteFileAtomically(QStringLiteral("Morvelt.ini"), keep ? QByteArray() : QByteArray("HistorySteps=0\n"));
}

void WritePhotographLevel(const QString &levelFolder, int side)
{
    if (QFile::exists(levelFolder + QStringLiteral("/x%1y%1.jpg").arg(side - 1)))
        return;
    QDir().mkpath(levelFolder);
    const QImage photo = QImage(QStringLiteral("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"))
                             .convertToFormat(QImage::Format_RGB32);
    QList<int> rows(side);
    std::iota(rows.begin(), rows.end(), 0);
    QtConcurrent::blockingMap(rows, [&](int y) {
        for (int x = 0; x < side; ++x) {
            const QRect source((x * 256) % (photo.width() - 256), (y * 256) % (photo.height() - 256), 256, 256);
            TJpegSegment segment;
            segment.Assign(photo.copy(source));
            segment.SaveToFile(levelFolder + QStringLiteral("/x%1y%2.jpg").arg(x).arg(y));
        }
    });
}
