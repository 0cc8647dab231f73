/*
 * Sets a file's immutable flag through Linux ioctls on construction, and clears it on destruction
 * only if setting it succeeded.
 */
#include "FrozenFile.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

TFrozenFile::TFrozenFile(const QString &path) : Path(path)
{
    Frozen = SetImmutable(true);
}

TFrozenFile::~TFrozenFile()
{
    if (Frozen)
        SetImmutable(false);
}

bool TFrozenFile::SetImmutable(bool immutable) const
{
    const int file = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    int flags = 0;
    // The present flags are read first, so that writing them back changes the immutable bit alone.
    bool set = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = set && ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(file);
    return set;
}
