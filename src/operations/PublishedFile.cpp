#include "operations/PublishedFile.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char TemporaryMark[] = ".part-";

// A descriptor closed when it goes.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFd(TFd &&other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    TFd &operator=(TFd &&other) noexcept
    {
        std::swap(Fd, other.Fd);
        return *this;
    }
    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int Release() { return std::exchange(Fd, -1); }

private:
    int Fd;
};

[[noreturn]] void Fail(const QString &what, const QString &path, int error)
{
    throw TMorveltError(QStringLiteral("could not %1 %2: %3").arg(what, QDir::toNativeSeparators(path), qt_error_string(error)));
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

// A name beside name that no other writer of this process or another one uses.
QByteArray TemporaryName(const QByteArray &name)
{
    static std::atomic<quint64> counter{0};
    return name + TemporaryMark + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++counter);
}

// Opens the folder name of parent without following a link. With create, a missing folder is made and
// a link in its place is replaced by it; without, an invalid descriptor stands for "no folder there".
// A few rounds, for a folder that another publish of the same OUT makes or replaces meanwhile.
TFd OpenChild(int parent, const QByteArray &name, bool create, const QString &path)
{
    for (int round = 0; round < 8; ++round) {
        TFd child(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.Valid())
            return child;
        const int error = errno;
        if (!create && (error == ENOENT || error == ELOOP || error == ENOTDIR))
            return TFd();
        struct stat info;
        if (error == ENOENT) {
            if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST)
                Fail(QStringLiteral("create the folder"), path, errno);
        } else if ((error == ELOOP || error == ENOTDIR) && ::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(info.st_mode)) {
            if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
                Fail(QStringLiteral("replace the link"), path, errno);
        } else {
            Fail(QStringLiteral("create the folder"), path, error);
        }
    }
    Fail(QStringLiteral("create the folder"), path, EAGAIN);
}

// Reads the open file to its end, or its first limit bytes; an error number instead when reading fails.
int ReadUpTo(int fd, qsizetype limit, QByteArray &bytes)
{
    std::array<char, 65536> buffer;
    while (bytes.size() < limit) {
        const ssize_t got = ::read(fd, buffer.data(), size_t(std::min<qsizetype>(qsizetype(buffer.size()), limit - bytes.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        bytes.append(buffer.data(), got);
    }
    return 0;
}

// Where one file of the publication goes: its folder, opened, and its name there.
struct TPublishedTarget {
    TFd Folder;
    QByteArray Name;
    QString Path;
};

// Opens the folders of relative below root one at a time; the last component is the file's name.
// An invalid folder (without create) when a folder on the way is missing or a link.
TPublishedTarget OpenTarget(int root, const QString &out, const QString &relative, bool create)
{
    TPublishedTarget target;
    target.Path = FileSystem::Join(out, relative);
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    target.Name = parts.isEmpty() ? QByteArray(".") : QFile::encodeName(parts.back());
    // A descriptor of its own (not a duplicate, which would share a listing's position with root).
    target.Folder = TFd(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.Folder.Valid())
        Fail(QStringLiteral("open the folder"), out, errno);
    QString walked = out;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walked = FileSystem::Join(walked, parts[i]);
        target.Folder = OpenChild(target.Folder.Get(), QFile::encodeName(parts[i]), create, walked);
        if (!target.Folder.Valid())
            return target;
    }
    return target;
}

void ReplaceWith(const TPublishedTarget &target, const QByteArray &temporary)
{
    if (::renameat(target.Folder.Get(), temporary.constData(), target.Folder.Get(), target.Name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(target.Folder.Get(), temporary.constData(), 0);
        Fail(QStringLiteral("write"), target.Path, error);
    }
}

// Writes bytes through a temporary file renamed over the target; with time, the file gets that
// modification time; with durable, the file and then its folder are flushed.
void WriteReplacing(const TPublishedTarget &target, const QByteArray &bytes, const struct timespec *time, bool durable)
{
    const QByteArray temporary = TemporaryName(target.Name);
    const int folder = target.Folder.Get();
    TFd file(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.Valid())
        Fail(QStringLiteral("write"), target.Path, errno);
    int error = FileSystem::WriteAll(file.Get(), bytes.constData(), bytes.size());
    if (!error && time && ::futimens(file.Get(), ModificationTime(*time).data()) != 0)
        error = errno;
    if (!error && durable && ::fsync(file.Get()) != 0)
        error = errno;
    if (!error && ::close(file.Release()) != 0)
        error = errno;
    if (error) {
        ::unlinkat(folder, temporary.constData(), 0);
        Fail(QStringLiteral("write"), target.Path, error);
    }
    ReplaceWith(target, temporary);
    if (durable && ::fsync(folder) != 0)
        Fail(QStringLiteral("write"), target.Path, errno);
}

void LinkReplacing(const QByteArray &source, const TPublishedTarget &target, bool exists)
{
    // A new name is linked directly; an existing one is replaced by a rename, so it never goes missing.
    const QByteArray name = exists ? TemporaryName(target.Name) : target.Name;
    if (::linkat(AT_FDCWD, source.constData(), target.Folder.Get(), name.constData(), 0) != 0) {
        const int error = errno;
        if (error == EXDEV)
            throw TMorveltError(QStringLiteral("could not link %1: the folder is on another file system than the "
                                               "image; publish without --link")
                                    .arg(QDir::toNativeSeparators(target.Path)));
        Fail(QStringLiteral("write"), target.Path, error);
    }
    if (exists)
        ReplaceWith(target, name);
}

// The bytes of the regular file name of folder, not through a link; empty when it cannot be read.
QByteArray ReadFileAt(int folder, const QByteArray &name, qsizetype limit)
{
    // Without waiting, should a pipe have taken the file's place meanwhile.
    TFd file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    QByteArray bytes;
    if (file.Valid() && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode))
        ReadUpTo(file.Get(), limit, bytes);
    return bytes;
}

} // namespace

TPublishedFolder::TPublishedFolder(const QString &out) : Path(out)
{
    Fd = ::open(QFile::encodeName(out).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0)
        Fail(QStringLiteral("open the folder"), out, errno);
}

TPublishedFolder::~TPublishedFolder()
{
    ::close(Fd);
}

bool TPublishedFolder::Place(const QString &source, const QString &relative, bool link) const
{
    const QByteArray sourceName = QFile::encodeName(source);
    struct stat from, to;
    if (::stat(sourceName.constData(), &from) != 0)
        Fail(QStringLiteral("read"), source, errno);
    const TPublishedTarget target = OpenTarget(Fd, Path, relative, true);
    const bool exists = ::fstatat(target.Folder.Get(), target.Name.constData(), &to, AT_SYMLINK_NOFOLLOW) == 0;
    // A link in the tile's place is never looked through: it is replaced like a tile that differs.
    const bool file = exists && S_ISREG(to.st_mode);
    if (link) {
        if (file && from.st_ino == to.st_ino && from.st_dev == to.st_dev)
            return false;
        LinkReplacing(sourceName, target, exists);
        return true;
    }
    // A copy carries its source's modification time, so a copy of the same size and time is taken as
    // the same; when only the time differs, equal bytes get the source's time for the next comparison.
    if (file && from.st_size == to.st_size && SameTime(from, to))
        return false;
    const QByteArray bytes = FileSystem::ReadWholeFile(source);
    if (file && from.st_size == to.st_size && ReadFileAt(target.Folder.Get(), target.Name, bytes.size() + 1) == bytes) {
        // Should it fail, the next comparison only reads the bytes again.
        ::utimensat(target.Folder.Get(), target.Name.constData(), ModificationTime(from.st_mtim).data(), AT_SYMLINK_NOFOLLOW);
        return false;
    }
    WriteReplacing(target, bytes, &from.st_mtim, false);
    return true;
}

bool TPublishedFolder::Write(const QString &relative, const QByteArray &bytes, bool durable) const
{
    const TPublishedTarget target = OpenTarget(Fd, Path, relative, true);
    struct stat to;
    if (::fstatat(target.Folder.Get(), target.Name.constData(), &to, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(to.st_mode) &&
        to.st_size == bytes.size() && ReadFileAt(target.Folder.Get(), target.Name, bytes.size() + 1) == bytes)
        return false;
    WriteReplacing(target, bytes, nullptr, durable);
    return true;
}

void TPublishedFolder::MakeFolder(const QString &relative) const
{
    const TPublishedTarget target = OpenTarget(Fd, Path, relative, true);
    OpenChild(target.Folder.Get(), target.Name, true, target.Path);
}

std::optional<QByteArray> TPublishedFolder::Read(const QString &relative, qsizetype limit) const
{
    const TPublishedTarget target = OpenTarget(Fd, Path, relative, false);
    if (!target.Folder.Valid())
        return std::nullopt;
    TFd file(::openat(target.Folder.Get(), target.Name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes;
    if (const int error = ReadUpTo(file.Get(), limit, bytes))
        Fail(QStringLiteral("read"), target.Path, error);
    return bytes;
}

void TPublishedFolder::ForEach(const QString &relative, const std::function<void(const QString &, TKind)> &visit) const
{
    TPublishedTarget target = OpenTarget(Fd, Path, relative + QStringLiteral("/."), false);
    if (!target.Folder.Valid())
        return;
    const int folder = target.Folder.Get();
    DIR *listing = ::fdopendir(folder);
    if (!listing)
        Fail(QStringLiteral("list the folder"), FileSystem::Join(Path, relative), errno);
    target.Folder.Release(); // closedir closes it
    std::vector<std::pair<QString, TKind>> entries;
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info;
        TKind kind = TKind::Other;
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            kind = S_ISREG(info.st_mode) ? TKind::File : S_ISDIR(info.st_mode) ? TKind::Folder : S_ISLNK(info.st_mode) ? TKind::Link : TKind::Other;
        entries.emplace_back(QFile::decodeName(name), kind);
    }
    const int error = errno;
    ::closedir(listing);
    if (error)
        Fail(QStringLiteral("list the folder"), FileSystem::Join(Path, relative), error);
    // Visited after the listing is closed, so the visit may remove what it was shown.
    for (const auto &[name, kind] : entries)
        visit(name, kind);
}

bool TPublishedFolder::Remove(const QString &relative) const
{
    const TPublishedTarget target = OpenTarget(Fd, Path, relative, false);
    if (!target.Folder.Valid())
        return false;
    if (::unlinkat(target.Folder.Get(), target.Name.constData(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    Fail(QStringLiteral("remove"), target.Path, errno);
}

void TPublishedFolder::RemoveFolderIfEmpty(const QString &relative) const
{
    const TPublishedTarget target = OpenTarget(Fd, Path, relative, false);
    // A folder that still holds something stays; that is all this asks.
    if (target.Folder.Valid())
        ::unlinkat(target.Folder.Get(), target.Name.constData(), AT_REMOVEDIR);
}

bool TPublishedFolder::LiesIn(const QString &folder) const
{
    struct stat target, at;
    if (::stat(QFile::encodeName(folder).constData(), &target) != 0)
        Fail(QStringLiteral("read the folder"), folder, errno);
    // Up through the parents to the root, whose parent is itself.
    struct stat previous {};
    for (TFd current(::openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); current.Valid() && ::fstat(current.Get(), &at) == 0;
         current = TFd(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        if (at.st_dev == target.st_dev && at.st_ino == target.st_ino)
            return true;
        if (at.st_dev == previous.st_dev && at.st_ino == previous.st_ino)
            return false;
        previous = at;
    }
    Fail(QStringLiteral("read the parents of"), Path, errno);
}

QString ResolvedPublicationPath(const QString &out)
{
    const QString absolute = QDir::isAbsolutePath(out) ? out : FileSystem::Join(QDir::currentPath(), out);
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype existing = parts.size(); existing >= 0; --existing) {
        const QByteArray prefix = QFile::encodeName(QLatin1Char('/') + parts.first(existing).join(QLatin1Char('/')));
        if (char *resolved = ::realpath(prefix.constData(), nullptr)) {
            const QString base = QFile::decodeName(resolved);
            ::free(resolved);
            return QDir::cleanPath(base + QLatin1Char('/') + parts.sliced(existing).join(QLatin1Char('/')));
        }
    }
    return QDir::cleanPath(absolute);
}

QString PublishedTemporaryOf(const QString &name)
{
    const qsizetype at = name.lastIndexOf(QLatin1String(TemporaryMark));
    if (at <= 0)
        return {};
    const QStringView numbers = QStringView(name).mid(at + qsizetype(sizeof(TemporaryMark) - 1));
    const qsizetype dash = numbers.indexOf(u'-');
    const auto digits = [](QStringView text) {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    return dash > 0 && digits(numbers.left(dash)) && digits(numbers.mid(dash + 1)) ? name.left(at) : QString();
}
