/*
 * Finds out what kind of mount holds a path and offers file checks that go round a network
 * client's caches. KindOf classifies by statfs alone; MountOf starts from its answer, looks the
 * path's device up in the mount table and, for sshfs, adds options from the client's command line.
 * CachingWarning judges the resulting TMount by its fields, without touching the file system.
 * RefreshListing, ReadFresh and ExistsFresh work on the path itself through raw POSIX calls.
 * Nothing is kept between calls, so an answer holds for the mounts as they were at that moment.
 */
#include "platform/NetworkShare.h"

#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace NetworkShare {

namespace {

constexpr long NfsMagic = 0x6969, SmbMagic = 0x517B, CifsMagic = 0xFF534D42, Smb2Magic = 0xFE534D42, FuseMagic = 0x65735546;

} // namespace

TKind KindOf(const QString &path)
{
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0) {
        // A name that is not there (any more) is on the file system of its folder.
        const qsizetype slash = path.lastIndexOf(u'/');
        // Only one folder up is tried: when the folder is missing too, the answer is Local. A name
        // without a slash, or directly under the root, has no folder text left of the slash and is
        // Local as well.
        if (slash <= 0 || ::statfs(QFile::encodeName(path.left(slash)).constData(), &info) != 0)
            return TKind::Local;
    }
    switch (long(info.f_type)) {
    case NfsMagic: return TKind::Nfs;
    case SmbMagic:
    case CifsMagic:
    case Smb2Magic: return TKind::Smb;
    case FuseMagic: return TKind::Fuse;
    default: return TKind::Local;
    }
}

namespace {

// The mount table writes a space, tab, newline and backslash of a path as octal escapes.
QString Unescaped(const QByteArray &field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash. In "my\040pics" they read as octal 040,
        // which is 32, a space; i += 3 and the loop's own step then pass all four characters. A
        // backslash without an octal number after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text.append(char(code));
                i += 3;
                continue;
            }
        }
        text.append(field[i]);
    }
    // Decoded only once all bytes are restored, so a character of several bytes is never converted
    // in pieces.
    return QFile::decodeName(text);
}

QStringList OptionsOf(const QByteArray &field)
{
    return QString::fromUtf8(field).split(u',', Qt::SkipEmptyParts);
}

// The -o options of the FUSE client process that serves mountPoint (an sshfs given it on its command
// line); its caching options are its own and appear in no mount table.
QStringList ClientOptions(const QString &mountPoint)
{
    QStringList options;
    // Both sides are compared in canonical form, so a mount point given relatively or through a
    // symbolic link on the command line still matches.
    const QString canonicalMount = QFileInfo(mountPoint).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.isEmpty() || !pid[0].isDigit())
            continue;
        // A process may end between the listing and this open; it is then skipped like one that
        // may not be read.
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = file.readAll().split('\0');
        if (arguments.isEmpty() || !QFileInfo(QFile::decodeName(arguments[0])).fileName().contains(QLatin1String("sshfs")))
            continue;
        bool serves = false;
        // Options are held back until the whole command line is read, because the mount point may
        // come after them; they count only when this process serves it.
        QStringList found;
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            const QString argument = QFile::decodeName(arguments[i]);
            // Both spellings are taken, "-o cache=no" and "-ocache=no". In the first, ++i consumes
            // the value, so it is not tested as a mount point.
            if (argument == QLatin1String("-o") && i + 1 < arguments.size())
                found += OptionsOf(arguments[++i]);
            else if (argument.startsWith(QLatin1String("-o")))
                found += OptionsOf(arguments[i].mid(2));
            else if (!argument.startsWith(u'-') && QFileInfo(argument).canonicalFilePath() == canonicalMount)
                serves = true;
        }
        if (serves)
            options += found;
    }
    return options;
}

bool Has(const QStringList &options, const QString &option)
{
    return options.contains(option);
}

QString NfsWarning(const QStringList &options)
{
    // Names and attributes are cached separately, so both must be dealt with: lookupcache=none
    // alone still brings the advice. The positive setting suffices for names because it stops the
    // client from remembering that a name was missing.
    const bool lookups = Has(options, QStringLiteral("lookupcache=none")) || Has(options, QStringLiteral("lookupcache=pos")) ||
                         Has(options, QStringLiteral("lookupcache=positive"));
    // An attribute lifetime of zero may be listed as four separate limits; all four must be 0, for
    // files and folders alike.
    const bool attributes =
        Has(options, QStringLiteral("noac")) || Has(options, QStringLiteral("actimeo=0")) ||
        (Has(options, QStringLiteral("acregmin=0")) && Has(options, QStringLiteral("acregmax=0")) &&
         Has(options, QStringLiteral("acdirmin=0")) && Has(options, QStringLiteral("acdirmax=0")));
    if (lookups && attributes)
        return {};
    return QStringLiteral("mount it with lookupcache=positive (or none) and actimeo=0 (or noac)");
}

QString SmbWarning(const QStringList &options)
{
    if (Has(options, QStringLiteral("actimeo=0")))
        return {};
    return QStringLiteral("mount it with actimeo=0");
}

QString SshfsWarning(const QStringList &options)
{
    if (Has(options, QStringLiteral("cache=no")) || Has(options, QStringLiteral("dir_cache=no")))
        return {};
    return QStringLiteral("mount it with cache=no (or dir_cache=no), whose cost was not measurable where it was tried");
}

} // namespace

TMount MountOf(const QString &path)
{
    TMount mount;
    const TKind kind = KindOf(path);
    struct stat info {};
    // The stat supplies the device number to search for. A missing path therefore gives the
    // default Local mount here, although KindOf answers for its folder.
    if (kind == TKind::Local || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mount;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return mount;
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    const QByteArray device = QByteArray::number(major(info.st_dev)) + ':' + QByteArray::number(minor(info.st_dev));
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields varies, so the columns behind them are counted from the
        // lone "-": type, source and super options follow it. The first line with the path's
        // device decides.
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 6 || fields[2] != device || separator < 0 || separator + 3 >= fields.size())
            continue;
        const QString type = QString::fromUtf8(fields[separator + 1]), source = Unescaped(fields[separator + 2]);
        // A FUSE file system is a network share when it is a client of a remote one (host:path).
        if (kind == TKind::Fuse && type != QLatin1String("fuse.sshfs") && !source.contains(u':'))
            return mount;
        // Kind is set only here, so each earlier return reports Local.
        mount.Kind = kind;
        mount.Type = type;
        mount.MountPoint = Unescaped(fields[4]);
        // Flags of the mount and options of the file system stand in separate columns; the caching
        // options are looked for in both.
        mount.Options = OptionsOf(fields[5]) + OptionsOf(fields[separator + 3]);
        if (type == QLatin1String("fuse.sshfs"))
            mount.Options += ClientOptions(mount.MountPoint);
        return mount;
    }
    return mount;
}

QString CachingWarning(const TMount &mount)
{
    // Advice that stays empty means the options suffice. A FUSE client other than sshfs always
    // gets advice, as its options are not examined.
    QString advice;
    switch (mount.Kind) {
    case TKind::Local: return {};
    case TKind::Nfs: advice = NfsWarning(mount.Options); break;
    case TKind::Smb: advice = SmbWarning(mount.Options); break;
    case TKind::Fuse:
        advice = mount.Type == QLatin1String("fuse.sshfs")
                     ? SshfsWarning(mount.Options)
                     : QStringLiteral("turn off its client's caching of folder listings and file attributes");
        break;
    }
    if (advice.isEmpty())
        return {};
    return QStringLiteral("%1 is a network share (%2) whose client caches folder listings and file attributes: a change "
                          "made through another machine may be seen late here, and a command then stops with a "
                          "message; %3 (see the README, \"Image folders on a network share\")")
        .arg(QDir::toNativeSeparators(mount.MountPoint), mount.Type, advice);
}

void RefreshListing(const QString &folder)
{
    const QByteArray probe = QFile::encodeName(FileSystem::Join(folder, QStringLiteral(".morvelt-listing.tmp")));
    // Without O_EXCL a probe left by an interrupted run is opened and then removed too. Where it
    // cannot be made, the call returns silently and nothing is refreshed.
    const int file = ::open(probe.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return;
    ::close(file);
    ::unlink(probe.constData());
}

QByteArray ReadFresh(const QString &path)
{
    if (KindOf(path) == TKind::Local)
        return FileSystem::ReadWholeFile(path);
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (file < 0)
        return FileSystem::ReadWholeFile(path);
    // Direct reads go to and from memory aligned to the device's blocks.
    constexpr size_t Chunk = 1 << 20, Alignment = 4096;
    // aligned_alloc wants a size that is a multiple of the alignment: 1 MiB is 256 × 4096. A null
    // buffer counts as a failed read below.
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char *>(std::aligned_alloc(Alignment, Chunk)), &std::free);
    QByteArray bytes;
    for (;;) {
        const ssize_t got = buffer ? ::read(file, buffer.get(), Chunk) : -1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A file system that takes no direct reads: the ordinary read reports anything else.
            ::close(file);
            // Starts over from the beginning; bytes gathered so far are dropped.
            return FileSystem::ReadWholeFile(path);
        }
        // Only a read of 0 bytes ends the loop; a short one is appended and reading goes on.
        if (got == 0)
            break;
        bytes.append(buffer.get(), got);
    }
    ::close(file);
    return bytes;
}

bool ExistsFresh(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting when path is a FIFO without a writer.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file >= 0) {
        ::close(file);
        return true;
    }
    // ENOTDIR means that a part of the path before the name is no folder. Other failures, such as
    // denied permission, count as there.
    return errno != ENOENT && errno != ENOTDIR;
}

} // namespace NetworkShare
