// Export (declared in SegmentExchange.h): a copy of a region's segments as they were at one moment, although
// Export takes no lock and other editors may change the image while it reads.

#include "operations/SegmentExchange.h"

#include "operations/ParallelCells.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A change puts a new file in a cell's place (a rename) or takes it away, and keeping the old file in its
// step links it, which changes its status time: a file whose identity is unchanged holds what it held.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    qint64 ModifiedNs = 0;
    qint64 ChangedNs = 0;
    bool operator==(const TFileIdentity &) const = default;
};

TFileIdentity IdentityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

[[noreturn]] void FailToRead(const QString &path, int error)
{
    throw TMorveltError(QStringLiteral("could not read %1: %2").arg(QDir::toNativeSeparators(path), qt_error_string(error)));
}

// A cell's file as one read found it.
struct TCellFile {
    QByteArray Bytes;
    TFileIdentity Identity;
};

// The cell's file read whole, its identity taken from the same open file; none when the cell has no file
// (also when it went between the lookup and the read).
std::optional<TCellFile> ReadCellFile(const TImageLevel &level, QPoint cell)
{
    const QString path = FileSystem::ExistingSpelling(level.SegmentFileName(cell.x(), cell.y()));
    if (path.isEmpty())
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        FailToRead(path, errno);
    }
    TCellFile file;
    struct stat info {};
    int error = ::fstat(fd, &info) == 0 ? 0 : errno;
    if (error == 0) {
        file.Identity = IdentityOf(info);
        file.Bytes.resize(qsizetype(info.st_size));
        qsizetype done = 0;
        while (error == 0 && done < file.Bytes.size()) {
            const ssize_t got = ::read(fd, file.Bytes.data() + done, size_t(file.Bytes.size() - done));
            if (got > 0)
                done += got;
            else if (got == 0)
                file.Bytes.truncate(done);
            else if (errno != EINTR)
                error = errno;
        }
    }
    ::close(fd);
    if (error != 0)
        FailToRead(path, error);
    // The header is checked as the view checks it: a damaged segment fails the export, naming its file.
    TJpegSegment().LoadFromBytes(file.Bytes, path);
    return file;
}

using TIdentities = std::map<QPoint, TFileIdentity, decltype(&InRowOrder)>;

// The identity of each segment file of region as the store holds it now; none when a listed file went
// before it could be looked at, since the look then may have missed it under its new name as well.
std::optional<TIdentities> IdentitiesNow(const TImageLevel &level, const TCellRect &region)
{
    TIdentities identities(InRowOrder);
    for (const QPoint cell : TileStore::SegmentFilesIn(level.Folder(), region)) {
        const QString path = FileSystem::ExistingSpelling(level.SegmentFileName(cell.x(), cell.y()));
        struct stat info {};
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) {
            if (path.isEmpty() || errno == ENOENT)
                return std::nullopt;
            FailToRead(path, errno);
        }
        identities.emplace(cell, IdentityOf(info));
    }
    return identities;
}

// How often the region is read again when other editors change it meanwhile, before Export gives up.
constexpr int ReadRounds = 8;

} // namespace

int ExportSegments(TImageLevel &level, const TCellRect &region, const QString &folder)
{
    if (region.IsEmpty())
        return 0;
    if (!QFileInfo(folder).isDir())
        throw TMorveltError(QStringLiteral("no folder %1 to export to").arg(QDir::toNativeSeparators(folder)));
    // The copies are made in a hidden folder inside the target folder first, each segment read once, off
    // the calling thread, in row order. Then the region is looked at again: a cell whose file another
    // editor put in place, moved away or removed meanwhile is read again from where the store holds it
    // now, until a look finds every copy still what the store holds. Only then do the copies go in place,
    // after one sync, so a damaged segment, a stop while reading or a change that never settles leaves
    // the target folder as it was. The operator may stop between the copies put in place too.
    QTemporaryDir staging(FileSystem::Join(folder, QStringLiteral(".morvelt-export-XXXXXX")));
    if (!staging.isValid())
        throw TMorveltError(QStringLiteral("could not write in %1: %2").arg(QDir::toNativeSeparators(folder), staging.errorString()));
    std::vector<QPoint> cells = TileStore::SegmentFilesIn(level.Folder(), region);
    const std::unique_ptr<IOperationProgress> progress =
        level.Image.Editor.StartProgress(QStringLiteral("Exporting the segments"), 2 * qint64(cells.size()));
    int exported = 0;
    RunInParallel(*progress, 1, false, [&](qsizetype) {
        TIdentities copied(InRowOrder);
        const auto staged = [&](QPoint cell) { return FileSystem::Join(staging.path(), ExchangeFileName(cell.x(), cell.y())); };
        for (int round = 0;; ++round) {
            if (round == ReadRounds)
                throw TMorveltError(QStringLiteral("image %1 was changed by another editor during the export, again each time it "
                                                   "was read; nothing was exported")
                                        .arg(level.Image.ImageId));
            for (const QPoint cell : cells) {
                if (progress->Cancelled())
                    return;
                if (round == 0)
                    progress->Step();
                const std::optional<TCellFile> file = ReadCellFile(level, cell);
                if (!file) {
                    copied.erase(cell);
                    QFile::remove(staged(cell));
                    continue;
                }
                FileSystem::WriteUnpublishedFile(staged(cell), file->Bytes);
                copied[cell] = file->Identity;
            }
            // A look at the region is no snapshot: a file renamed while the folder is read may be missed
            // under both names. So the copies are taken as current only when two looks in a row find
            // every listed file and agree with each other and with the copies.
            const std::optional<TIdentities> now = IdentitiesNow(level, region);
            if (!now) {
                cells = TileStore::SegmentFilesIn(level.Folder(), region);
                continue;
            }
            cells.clear();
            for (const auto &[cell, identity] : *now)
                if (const auto it = copied.find(cell); it == copied.end() || it->second != identity)
                    cells.push_back(cell);
            for (auto it = copied.begin(); it != copied.end();)
                if (!now->count(it->first)) {
                    QFile::remove(staged(it->first));
                    it = copied.erase(it);
                } else {
                    ++it;
                }
            if (cells.empty() && IdentitiesNow(level, region) == now)
                break;
            if (cells.empty())
                cells = TileStore::SegmentFilesIn(level.Folder(), region);
        }
        FileSystem::SyncFileSystemOf(staging.path());
        for (const auto &[cell, identity] : copied) {
            if (progress->Cancelled())
                return;
            progress->Step();
            const QString target = FileSystem::Join(folder, ExchangeFileName(cell.x(), cell.y()));
            if (::rename(QFile::encodeName(staged(cell)).constData(), QFile::encodeName(target).constData()) != 0)
                throw TMorveltError(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(target), qt_error_string(errno)));
            ++exported;
        }
    }).ThrowFailure();
    return exported;
}
