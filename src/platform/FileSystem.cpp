/*
 * Looks up, lists, reads, writes and syncs files, with most failures thrown as errors that name
 * the path. A cell's file may be spelled with small or capital letters; the lookups build both
 * spellings and ask EntryAt about the plain one first. Files are either replaced atomically or
 * written in place without a sync, which leaves durability to a later call of the sync functions.
 * Creating and removing folders report failure by their result instead of throwing.
 */
#include "platform/FileSystem.h"

#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <memory>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSystem {

namespace {

// Splits a segment path into its folder part (with the trailing separator) and its file name.
std::pair<QString, QString> SplitName(const QString &path)
{
    // Without a slash the index is -1, which gives an empty folder part and the whole path as the
    // name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return {path.left(slash + 1), path.mid(slash + 1)};
}

QString WithCellLetters(const QString &path, QChar column, QChar row)
{
    auto [folder, name] = SplitName(path);
    // A name that does not start with x is left as it is, so its two spellings are equal. With X
    // and Y, x12y7.jpg becomes X12Y7.jpg.
    if (name.size() > 1 && (name[0] == u'x' || name[0] == u'X')) {
        name[0] = column;
        // The search starts behind the first letter and only the first y found is changed, so the
        // rest of the name, extension included, keeps its case.
        const qsizetype y = name.indexOf(QLatin1Char('y'), 1, Qt::CaseInsensitive);
        if (y > 0)
            name[y] = row;
    }
    return folder + name;
}

// Both spellings of a cell's file, the plain one first: when both are present, it is the cell's file,
// whichever spelling the caller gave.
std::pair<QString, QString> Spellings(const QString &segmentPath)
{
    return {WithCellLetters(segmentPath, u'x', u'y'), WithCellLetters(segmentPath, u'X', u'Y')};
}

[[noreturn]] void ThrowUnlistable(const QString &folder, int error)
{
    throw TMorveltError(QStringLiteral("could not list the folder %1: %2")
                            .arg(QDir::toNativeSeparators(folder), qt_error_string(error)));
}

} // namespace

TEntry EntryAt(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // stat follows links, so a link to a regular file counts as a file and one to a folder as
    // Other.
    if (::stat(native.constData(), &info) == 0)
        return S_ISREG(info.st_mode) ? TEntry::File : TEntry::Other;
    const int error = errno;
    // stat also reports ENOENT for a link whose target is gone. lstat sees the link itself, which
    // counts as a file because the name is taken.
    if (error == ENOENT)
        return ::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode) ? TEntry::File : TEntry::None;
    // Any other error, such as a folder without search permission, must not pass for a missing
    // entry.
    ThrowUnlistable(QFileInfo(path).path(), error);
}

QString CapitalSpelling(const QString &segmentPath)
{
    return WithCellLetters(segmentPath, u'X', u'Y');
}

QString ExistingSpelling(const QString &segmentPath)
{
    const auto [first, second] = Spellings(segmentPath);
    // Only files count here: a folder bearing the plain name is passed over and the capital
    // spelling is tried.
    if (EntryAt(first) == TEntry::File)
        return first;
    if (EntryAt(second) == TEntry::File)
        return second;
    return {};
}

QString ExistingEntry(const QString &segmentPath)
{
    const auto [first, second] = Spellings(segmentPath);
    // Unlike ExistingSpelling, this accepts whatever occupies the name, a folder included.
    if (EntryAt(first) != TEntry::None)
        return first;
    if (EntryAt(second) != TEntry::None)
        return second;
    return {};
}

bool SegmentFileExists(const QString &segmentPath)
{
    return !ExistingSpelling(segmentPath).isEmpty();
}

void WriteFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto fail = [&path](const QString &reason) {
        throw TMorveltError(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    // QSaveFile writes to a temporary file and renames it over path in commit, so a reader finds
    // the old content or the whole new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    // The temporary file is discarded when the object goes without a commit.
    if (const int error = WriteAllBytes(file, bytes.constData(), bytes.size()))
        fail(qt_error_string(error));
    if (!file.commit())
        fail(file.errorString());
}

int WriteAllBytes(QFileDevice &file, const char *data, qsizetype size)
{
    // Goes to the descriptor directly, past Qt's buffer: bytes written through file beforehand
    // must be flushed first, or they would land after these.
    return WriteAll(file.handle(), data, size);
}

int WriteAll(int fd, const char *data, qsizetype size)
{
    // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round offers the
    // remaining 5904. A size of zero makes no call and succeeds.
    for (qsizetype left = size; left > 0;) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        data += written;
        left -= written;
    }
    return 0;
}

void WriteUnpublishedFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The flush brings out errors of Qt's buffered bytes while they can still be reported. A
    // failure can leave a partial file at path, since it is written in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw TMorveltError(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void SyncFileSystemOf(const QString &path)
{
    // syncfs covers the whole file system that holds the descriptor, so a file or a folder serves
    // equally well as path.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw TMorveltError(QStringLiteral("could not make %1 durable: %2")
                                .arg(QDir::toNativeSeparators(path), qt_error_string(error)));
    }
    ::close(fd);
}

void SyncFileSystemsOf(const std::vector<QString> &paths)
{
    std::set<dev_t> synced;
    for (const QString &path : paths) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            throw TMorveltError(QStringLiteral("could not make %1 durable: %2")
                                    .arg(QDir::toNativeSeparators(path), qt_error_string(errno)));
        // insert tells whether the device is new, so three paths on two file systems cause two
        // syncs.
        if (synced.insert(info.st_dev).second)
            SyncFileSystemOf(path);
    }
}

QByteArray ReadWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TMorveltError(QStringLiteral("could not read %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so only this check tells a broken read from a
    // short or empty file.
    if (file.error() != QFileDevice::NoError)
        throw TMorveltError(QStringLiteral("could not read %1: %2")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
    return bytes;
}

void ForEachFileIn(const QString &folder, const std::function<bool(const QString &name)> &visit, TListing listing)
{
    // Read with the system's calls: Qt's directory iterator shows a folder it cannot open as an empty one.
    const auto fail = [&folder](int error) { ThrowUnlistable(folder, error); };
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(QFile::encodeName(folder).constData()), closedir);
    if (!dir) {
        // A missing folder is treated as one without entries: visit is not called and nothing is
        // thrown.
        if (errno == ENOENT)
            return;
        fail(errno);
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because visit or the type lookup may have set it.
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                fail(errno);
            return;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // Links and entries of file systems that give no type are looked up, as a lookup of the name sees them.
        const bool taken = listing == TListing::EveryEntry || entry->d_type == DT_REG ||
                           ((entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) && EntryAt(Join(folder, name)) == TEntry::File);
        // visit ends the listing early by returning false; dir closes the folder on this and every
        // other way out, exceptions included.
        if (taken && !visit(name))
            return;
    }
}

bool CreateFolder(const QString &path)
{
    // Creates the last folder of path only: the result is false when its parent is missing or the
    // folder already exists.
    return QDir().mkdir(path);
}

bool RemoveEmptyFolder(const QString &path)
{
    // A folder that still has entries is left in place and the result is false.
    return QDir().rmdir(path);
}

QDateTime LastWriteTime(const QString &path)
{
    const QFileInfo info(path);
    // An invalid date stands for a missing file, and also for a link whose target is gone.
    return info.exists() ? info.lastModified() : QDateTime();
}

QString Join(const QString &folder, const QString &name)
{
    // Keeps the root folder from yielding a double slash: / and a give /a.
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace FileSystem
