#include "operations/ExternalEdit.h"

#include "operations/ParallelCells.h"
#include "operations/RegionImage.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "platform/RunAndWait.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>

namespace {

// What tells a saved picture from an untouched one: a save within the same second, or one that keeps
// the size, still changes the content.
struct TFileState {
    qint64 Size = 0;
    QDateTime LastWrite;
    QByteArray Hash;
    bool operator==(const TFileState &) const = default;
};

TFileState FileStateOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TMorveltError(QStringLiteral("could not read the edited picture %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw TMorveltError(QStringLiteral("could not read the edited picture %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    return {file.size(), QFileInfo(path).lastModified(), hash.result()};
}

// The saved picture: decoded as JPEG when it is one, else by Qt's picture reader, for paint programs
// that keep the name but write another format.
QImage ReadEditedPicture(const QString &path)
{
    const QByteArray bytes = FileSystem::ReadWholeFile(path);
    if (bytes.startsWith("\xFF\xD8"))
        return DecodeJpegPicture(bytes, path);
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QImage picture = reader.read();
    if (picture.isNull())
        throw TMorveltError(QStringLiteral("could not read the edited picture %1: %2")
                                .arg(QDir::toNativeSeparators(path), reader.errorString()));
    return picture.convertToFormat(QImage::Format_RGB32);
}

// Gives every cell of region its part of picture (drawn unscaled at the region's top-left,
// white where it does not reach) as a new segment, written to the cell's file; rows top to bottom,
// columns left to right. The cells are cut, encoded and written off the calling thread, with the
// progress display but no Cancel (a half-replaced region is no edit); each cell keeps its old object
// until its file is written, then its slot is dropped (a later use reads the new file).
void CutIntoSegments(TImageChange &change, TImageLevel &level, const TCellRect &region, const QImage &picture)
{
    struct TCut {
        QPoint Cell;
        std::unique_ptr<TJpegSegment> Segment;
        bool Written = false;
    };
    std::vector<TCut> cuts;
    region.ForEachCell([&](qint64 x, qint64 y) {
        // A copy keeps what the object knows of its file (a progressive one stays progressive).
        cuts.push_back({QPoint(int(x), int(y)), std::make_unique<TJpegSegment>(level.LoadSegment(int(x), int(y)))});
        return true;
    });
    const std::unique_ptr<IOperationProgress> progress =
        level.Image.Editor.StartProgress(QStringLiteral("Cutting the edited picture into segments"), qint64(cuts.size()), TCancel::Never);
    change.BeginBatch();
    const TParallelOutcome outcome = RunInParallel(*progress, 1, false, [&](qsizetype) {
        QImage tile(level.SegmentWidth, level.SegmentHeight, QImage::Format_RGB32);
        for (TCut &cut : cuts) {
            tile.fill(Qt::white);
            QPainter painter(&tile);
            painter.drawImage(QPoint(-(cut.Cell.x() - int(region.X1)) * level.SegmentWidth,
                                     -(cut.Cell.y() - int(region.Y1)) * level.SegmentHeight),
                              picture);
            painter.end();
            cut.Segment->Assign(tile);
            change.WriteSegment(level, cut.Cell.x(), cut.Cell.y(), cut.Segment->CompressedBytes());
            cut.Written = true;
            progress->Step();
        }
    });
    change.CommitBatch();
    for (TCut &cut : cuts)
        if (cut.Written)
            level.SetSegment(cut.Cell.x(), cut.Cell.y(), nullptr);
    outcome.ThrowFailure();
}

} // namespace

QStringList PaintProgramCommand()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("mspaint.exe")};
#else
    const QString configured = qEnvironmentVariable("MORVELT_PAINT_PROGRAM");
    const QStringList words = QProcess::splitCommand(configured);
    return words.isEmpty() ? QStringList{QStringLiteral("kolourpaint")} : words;
#endif
}

bool EditRegion(TImageChange &change, TImageLevel &level, const TCellRect &region)
{
    if (region.IsEmpty())
        return false;
    change.SetDescription(QStringLiteral("Edit %1 segments on level %2 (%3,%4)-(%5,%6)")
                              .arg(region.CellCount())
                              .arg(level.Level).arg(region.X1).arg(region.Y1).arg(region.X2).arg(region.Y2));
    if (level.HasDownLevelSegments(region))
        throw TMorveltError(QStringLiteral("can not edit: a down level segment(s) are exist"));
    const QString file = WriteRegionImage(level, region);
    const TFileState written = FileStateOf(file);

    const QStringList program = PaintProgramCommand();
    if (RunAndWait(QStringList(program) << file, [&level] { level.Image.Editor.RepaintWindowNow(); }) == ProgramNotStarted)
        // The picture stays where it was written, so nothing of the operator's is lost.
        throw TMorveltError(QStringLiteral("could not start the paint program \"%1\": install it or set MORVELT_PAINT_PROGRAM")
                                .arg(program.join(QLatin1Char(' '))));

    if (!QFileInfo(file).isFile())
        throw TMorveltError(QStringLiteral("the edited picture %1 is gone").arg(QDir::toNativeSeparators(file)));
    const bool saved = !(FileStateOf(file) == written);
    if (saved)
        CutIntoSegments(change, level, region, ReadEditedPicture(file));
    QFile::remove(file);
    return saved;
}
