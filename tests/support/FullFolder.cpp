// A shared library preloaded (LD_PRELOAD) into a program under test in place of a file system whose
// folder is full: creating a new entry in the folder named by MORVELT_FULL_FOLDER fails with ENOSPC, as
// ext4 refuses a new name in a folder whose index has no room left, while the file system has room.
// With MORVELT_FULL_DISK set, statvfs also reports the file system full, as on a full disk. Every
// other call is passed on to the C library's own (dlsym with RTLD_NEXT).

#include "NextSymbol.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>

namespace {

constexpr const char *PreloadedName = "full folder";

// Whether a new entry path (absolute) would go into the full folder.
bool Refused(const char *path, int flags)
{
    const char *full = std::getenv("MORVELT_FULL_FOLDER");
    if (!full || !(flags & O_CREAT))
        return false;
    const std::string name(path);
    const size_t slash = name.rfind('/');
    return slash != std::string::npos && name.compare(0, slash, full) == 0 && std::strlen(full) == slash;
}

mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    NEXT(open);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (Refused(path, flags)) {
        errno = ENOSPC;
        return -1;
    }
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    NEXT(open64);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (Refused(path, flags)) {
        errno = ENOSPC;
        return -1;
    }
    return real(path, flags, mode);
}

int statvfs(const char *path, struct statvfs *info)
{
    NEXT(statvfs);
    const int result = real(path, info);
    if (result == 0 && std::getenv("MORVELT_FULL_DISK"))
        info->f_bavail = info->f_bfree = 0;
    return result;
}

int statvfs64(const char *path, struct statvfs64 *info)
{
    NEXT(statvfs64);
    const int result = real(path, info);
    if (result == 0 && std::getenv("MORVELT_FULL_DISK"))
        info->f_bavail = info->f_bfree = 0;
    return result;
}

} // extern "C"
