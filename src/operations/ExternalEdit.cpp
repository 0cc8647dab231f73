#include "operations/ExternalEdit.h"

#include "operations/RegionImage.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "platform/RunAndWait.h"
#include "pyramid/ImageChange.h"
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
    if (bytes.startsWith("\xFF\xD8")) {
        TJpegSegment picture;
        picture.LoadFromBytes(bytes);
        return picture.Decode();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QImage picture = reader.read();
    if (picture.isNull())
        throw TMorveltError(QStringLiteral("could not read the edited picture %1: %2")
                                .arg(QDir::toNativeSeparators(path), reader.errorString()));
    return picture.convertToFormat(QImage::Format_RGB32);
}

// Gives every cell of the selection its part of picture (drawn unscaled at the region's top-left,
// white where it does not reach) as a new segment, written to the cell's file; rows top to bottom,
// columns left to right. Each cell keeps its old object until its file is written.
void CutIntoSegments(TImageChange &change, TImageLevel &level, const QImage &picture)
{
    QImage tile(level.SegmentWidth, level.SegmentHeight, QImage::Format_RGB32);
    for (int y = level.SelY1; y <= level.SelY2; ++y)
        for (int x = level.SelX1; x <= level.SelX2; ++x) {
            tile.fill(Qt::white);
            QPainter painter(&tile);
            painter.drawImage(QPoint(-(x - level.SelX1) * level.SegmentWidth, -(y - level.SelY1) * level.SegmentHeight), picture);
            painter.end();
            // A copy keeps what the object knows of its file (a progressive one stays progressive).
            auto segment = std::make_unique<TJpegSegment>(level.LoadSegment(x, y));
            segment->Assign(tile);
            change.WriteSegment(level, x, y, segment->CompressedBytes());
            level.SetSegment(x, y, std::move(segment));
        }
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

bool EditSelection(TImageLevel &level)
{
    if (level.SelX1 == -1)
        return false;
    // The lock is held while the paint program runs: nobody else changes the cells being edited.
    TImageChange change(level, QStringLiteral("Edit"),
                        QStringLiteral("Edit %1 segments on level %2 (%3,%4)-(%5,%6)")
                            .arg(qint64(level.SelX2 - level.SelX1 + 1) * (level.SelY2 - level.SelY1 + 1))
                            .arg(level.Level).arg(level.SelX1).arg(level.SelY1).arg(level.SelX2).arg(level.SelY2));
    if (level.HasDownLevelSegments(level.SelX1, level.SelX2, level.SelY1, level.SelY2))
        throw TMorveltError(QStringLiteral("can not edit: a down level segment(s) are exist"));
    const QString file = WriteRegionImage(level);
    const TFileState written = FileStateOf(file);

    RunAndWait(PaintProgramCommand() << file, [&level] { level.Image.Editor.RepaintNow(); });

    if (!QFileInfo(file).isFile())
        throw TMorveltError(QStringLiteral("the edited picture %1 is gone").arg(QDir::toNativeSeparators(file)));
    const bool saved = !(FileStateOf(file) == written);
    if (saved)
        CutIntoSegments(change, level, ReadEditedPicture(file));
    QFile::remove(file);
    return saved;
}
