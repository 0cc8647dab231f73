/*
 * Turns a failed write's error number into a message, querying free blocks and inodes only for
 * ENOSPC, to tell a full folder from a full file system.
 */
#include "platform/FullFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/statvfs.h>

namespace {

// A file system with fewer free blocks than this, or no free inode, is full itself.
constexpr unsigned long RoomBlocks = 64;

// A failed statvfs counts as no room, so the caller keeps the system's own text.
bool HasRoom(const QString &folder)
{
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(folder).constData(), &info) == 0 && info.f_bavail >= RoomBlocks && info.f_favail > 0;
}

} // namespace

QString WriteFailureReason(const QString &path, int error)
{
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    // A path such as /x5y12.jpg leaves folder empty and also gets the plain text.
    if (error != ENOSPC || folder.isEmpty() || !HasRoom(folder))
        return system;
    // One arg call fills both places, so a %2 inside the folder's name stays as it is.
    return QStringLiteral("the folder %1 takes no more entries though its file system has room (%2): every write "
                          "of a segment needs a new entry there, also over an existing file; on ext4 allow large "
                          "folders (tune2fs -O large_dir DEVICE), or keep the image on a file system with larger blocks")
        .arg(QDir::toNativeSeparators(folder), system);
}
