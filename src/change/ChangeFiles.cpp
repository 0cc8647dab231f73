#include "change/ChangeFiles.h"

#include "platform/FileSystem.h"
#include "platform/FullFolder.h"
#include "platform/MorveltError.h"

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

int RenameWithoutReplacing(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(Native(from).constData(), Native(to).constData()) != 0)
        return errno;
    ::unlink(Native(from).constData());
    return 0;
}

[[noreturn]] void RefuseExisting(const QString &target)
{
    throw TMorveltError(QStringLiteral("could not write %1: the cell has a segment file already").arg(QDir::toNativeSeparators(target)));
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
