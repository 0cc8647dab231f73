#include "operations/PublishedFile.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PublishedFile {

namespace {

[[noreturn]] void Fail(const QString &path, int error)
{
    throw TMorveltError(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), qt_error_string(error)));
}

bool Stat(const QByteArray &path, struct stat &info)
{
    return ::stat(path.constData(), &info) == 0;
}

bool SameTime(const struct stat &a, const struct stat &b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Access time left alone, modification time set.
std::array<struct timespec, 2> ModificationTime(const struct timespec &time)
{
    return {timespec{0, UTIME_OMIT}, time};
}

// A name beside target that no other writer of this process or another one uses.
QByteArray TemporaryName(const QByteArray &target)
{
    static std::atomic<quint64> counter{0};
    return target + ".part-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++counter);
}

void ReplaceWith(const QByteArray &temporary, const QByteArray &target, const QString &path)
{
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        Fail(path, error);
    }
}

// Writes bytes through a temporary file renamed over path; with time, the file gets that modification time.
void WriteReplacing(const QString &path, const QByteArray &bytes, const struct timespec *time = nullptr)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = TemporaryName(target);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail(path, errno);
    if (const int error = FileSystem::WriteAll(fd, bytes.constData(), bytes.size())) {
        ::close(fd);
        ::unlink(temporary.constData());
        Fail(path, error);
    }
    if (time && ::futimens(fd, ModificationTime(*time).data()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        Fail(path, error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        Fail(path, error);
    }
    ReplaceWith(temporary, target, path);
}

void LinkReplacing(const QByteArray &source, const QString &path, bool exists)
{
    const QByteArray target = QFile::encodeName(path);
    // A new name is linked directly; an existing one is replaced by a rename, so it never goes missing.
    const QByteArray name = exists ? TemporaryName(target) : target;
    if (::link(source.constData(), name.constData()) != 0) {
        const int error = errno;
        if (error == EXDEV)
            throw TMorveltError(QStringLiteral("could not link %1: the folder is on another file system than the "
                                               "image; publish without --link")
                                    .arg(QDir::toNativeSeparators(path)));
        Fail(path, error);
    }
    if (exists)
        ReplaceWith(name, target, path);
}

} // namespace

bool Place(const QString &source, const QString &target, bool link)
{
    const QByteArray sourceName = QFile::encodeName(source);
    struct stat from, to;
    if (!Stat(sourceName, from))
        throw TMorveltError(QStringLiteral("could not read %1: %2").arg(QDir::toNativeSeparators(source), qt_error_string(errno)));
    const bool exists = Stat(QFile::encodeName(target), to);
    if (link) {
        if (exists && from.st_ino == to.st_ino && from.st_dev == to.st_dev)
            return false;
        LinkReplacing(sourceName, target, exists);
        return true;
    }
    // A copy carries its source's modification time, so a copy of the same size and time is taken as
    // the same; when only the time differs, equal bytes get the source's time for the next comparison.
    if (exists && from.st_size == to.st_size && SameTime(from, to))
        return false;
    const QByteArray bytes = FileSystem::ReadWholeFile(source);
    if (exists && from.st_size == to.st_size && FileSystem::ReadWholeFile(target) == bytes) {
        const QByteArray targetName = QFile::encodeName(target);
        // Should it fail, the next comparison only reads the bytes again.
        ::utimensat(AT_FDCWD, targetName.constData(), ModificationTime(from.st_mtim).data(), 0);
        return false;
    }
    WriteReplacing(target, bytes, &from.st_mtim);
    return true;
}

bool Write(const QString &target, const QByteArray &bytes)
{
    struct stat to;
    if (Stat(QFile::encodeName(target), to) && to.st_size == bytes.size() && FileSystem::ReadWholeFile(target) == bytes)
        return false;
    WriteReplacing(target, bytes);
    return true;
}

void MakeFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw TMorveltError(QStringLiteral("could not create the folder %1").arg(QDir::toNativeSeparators(folder)));
}

} // namespace PublishedFile
