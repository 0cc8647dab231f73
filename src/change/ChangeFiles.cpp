#include "change/ChangeFiles.h"

#include "platform/FileSystem.h"
#include "platform/FullFolder.h"
#include "platform/MorveltError.h"
#include "platform/NetworkShare.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ChangeFiles {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

QString FileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

[[noreturn]] void FailWrite(const QString &path, int error)
{
    throw TMorveltError(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), WriteFailureReason(path, error)));
}

void WriteTemporary(const QString &path, const QString &target, const QByteArray &bytes, bool sync)
{
    const int file = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        FailWrite(target, errno);
    if (const int error = FileSystem::WriteAll(file, bytes.constData(), bytes.size())) {
        ::close(file);
        ::unlink(Native(path).constData());
        FailWrite(target, error);
    }
    if ((sync && ::fdatasync(file) != 0) || ::close(file) != 0) {
        const int error = errno;
        ::unlink(Native(path).constData());
        FailWrite(target, error);
    }
}

namespace {

// Which file a name leads to: what a link or a rename keeps, whatever the file system reports as its
// count of links (a network share may report 1 for a file that has two names).
struct TIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    bool operator==(const TIdentity &) const = default;
};

TIdentity IdentityAt(const QString &path)
{
    struct stat info {};
    if (::lstat(Native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {info.st_dev, info.st_ino, info.st_size};
}

// Refused for the file system, or (EPERM from an SFTP server) for a name that is taken: the exclusive
// create tells which.
bool LinksRefused(int error)
{
    return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Where a file system has no hard links: the name is claimed by an empty file made only if none is
// there, which the rename then replaces. A kill between the two leaves that empty file at the cell.
int ClaimAndRename(const QString &from, const QString &to)
{
    const int claim = ::open(Native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim < 0) {
        // An SFTP server answers an exclusive create of a taken name with a bare failure (EPERM).
        const int error = errno;
        return NetworkShare::ExistsFresh(to) ? EEXIST : error;
    }
    ::close(claim);
    if (::rename(Native(from).constData(), Native(to).constData()) == 0)
        return 0;
    // The claim is this write's own: it goes with the failure.
    const int error = errno;
    ::unlink(Native(to).constData());
    return error;
}

} // namespace

int RenameWithoutReplacing(const QString &from, const QString &to)
{
    const TIdentity source = IdentityAt(from);
    if (::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        if (::link(Native(from).constData(), Native(to).constData()) == 0) {
            ::unlink(Native(from).constData());
            return 0;
        }
        error = errno;
        if (LinksRefused(error))
            return ClaimAndRename(from, to);
    }
    // A link that reported an error but was made (a reply lost on the way back, a kill before from went):
    // to leads to the file from names.
    if (source.Inode != 0 && IdentityAt(to) == source) {
        ::unlink(Native(from).constData());
        return 0;
    }
    return error;
}

[[noreturn]] void RefuseExisting(const QString &target)
{
    throw TMorveltError(QStringLiteral("could not write %1: the cell has a segment file already").arg(QDir::toNativeSeparators(target)));
}

[[noreturn]] void RefuseStale(const QString &path, const QString &what)
{
    throw TMorveltError(QStringLiteral("the store changed under this command: %1 %2; was the share's cache stale? see the README")
                            .arg(QDir::toNativeSeparators(path), what));
}

void PlaceFile(const QString &temporary, const QString &target, bool mustBeNew)
{
    const int error = mustBeNew ? RenameWithoutReplacing(temporary, target)
                                : ::rename(Native(temporary).constData(), Native(target).constData()) == 0 ? 0 : errno;
    if (error == 0)
        return;
    ::unlink(Native(temporary).constData());
    if (mustBeNew && error == EEXIST)
        RefuseExisting(target);
    FailWrite(target, error);
}

bool SameFile(const QString &from, const QString &to)
{
    struct stat a {}, b {};
    return ::lstat(Native(from).constData(), &a) == 0 && ::lstat(Native(to).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

TEntryKind EntryKind(const QString &path)
{
    struct stat info {};
    if (::lstat(Native(path).constData(), &info) != 0)
        return TEntryKind::None;
    return S_ISREG(info.st_mode) ? TEntryKind::File : TEntryKind::Other;
}
} // namespace ChangeFiles
