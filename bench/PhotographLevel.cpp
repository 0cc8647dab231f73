/*
 * Sets up what the benchmarks measure against: a private working folder, a named database
 * connection and a level of JPEG segments, plus a bare libjpeg decode as the lower bound.
 * EnterBenchWorkFolder has to run before KeepHistory or a TCatalogueEditor, since both work with
 * files of the current folder. The editor owns the one connection registered under
 * BenchConnection, so only one editor can exist at a time.
 */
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
#include <memory>
#include <numeric>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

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
    // The temporary handle dies with this statement, so none is left when removeDatabase drops the
    // name; false keeps the lookup from opening the connection.
    QSqlDatabase::database(BenchConnection, false).close();
    QSqlDatabase::removeDatabase(BenchConnection);
}

QSqlDatabase TCatalogueEditor::Connection()
{
    return QSqlDatabase::database(BenchConnection, false);
}

void EnterBenchWorkFolder()
{
    // Static, so the folder lasts until the process exits and is then deleted.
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
    // Rows run in parallel: the photograph is only read, and each cell has its own segment and
    // file.
    QtConcurrent::blockingMap(rows, [&](int y) {
        for (int x = 0; x < side; ++x) {
            // The modulo keeps the square inside the picture, which must exceed 256 pixels both
            // ways. At width 6028, x = 23 gives 5888 % 5772 = 116.
            const QRect source((x * 256) % (photo.width() - 256), (y * 256) % (photo.height() - 256), 256, 256);
            TJpegSegment segment;
            segment.Assign(photo.copy(source));
            segment.SaveToFile(levelFolder + QStringLiteral("/x%1y%2.jpg").arg(x).arg(y));
        }
    });
}

// The floor: the file read whole, then decoded with plain libjpeg calls at the DCT scale into a
// 32-bit raster, which is thrown away.
void ReadAndDecodeFloor(const QString &path, int denominator)
{
    const QByteArray bytes = FileSystem::ReadWholeFile(path);
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    // libjpeg reads from this buffer without copying it, so bytes must outlive the decoding.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()), (unsigned long)bytes.size());
    jpeg_read_header(&info, TRUE);
    // Set after the header is read, because jpeg_read_header resets the decompression parameters
    // to defaults.
    info.out_color_space = JCS_EXT_BGRA;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    // The scaled size is known only once decompression has started: 256 pixels at denominator 8
    // give 32 × 32 × 4 = 4096 bytes.
    const std::unique_ptr<unsigned char[]> raster(new unsigned char[size_t(info.output_width) * info.output_height * 4]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = raster.get() + size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(raster.get());
}
