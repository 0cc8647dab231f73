// A shared library preloaded (LD_PRELOAD) into a program under test: it logs the program's calls that
// write, sync, rename, link, unlink and open files, in the order they return, one line per call, to the
// file named by MORVELT_CALL_LOG:
//
//     <call> TAB <path> TAB <second path> TAB <result>
//
// The paths are absolute, with the folder part resolved (links and relative folders), and for the calls
// on a descriptor the path it is open on. write is logged for regular files only (not for sockets,
// pipes or terminals). Each call is passed on to the C library's own (dlsym with RTLD_NEXT); errno is
// kept. Without MORVELT_CALL_LOG nothing is logged.

#include "NextSymbol.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *PreloadedName = "call log";

ssize_t RealWrite(int fd, const void *data, size_t size)
{
    NEXT(write);
    return real(fd, data, size);
}

int LogFile()
{
    static const int file = [] {
        const char *path = std::getenv("MORVELT_CALL_LOG");
        if (!path || !*path)
            return -1;
        NEXT(open);
        return real(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return file;
}

std::string FolderPath(int folder)
{
    if (folder == AT_FDCWD) {
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) ? cwd : "?";
    }
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length < 0 ? "?" : std::string(target, size_t(length));
}

// The absolute path of path, relative to folder, with its folder part resolved where it exists.
std::string PathOf(int folder, const char *path)
{
    if (!path)
        return {};
    std::string full = path[0] == '/' ? std::string(path) : FolderPath(folder) + "/" + path;
    const size_t slash = full.rfind('/');
    char resolved[PATH_MAX];
    if (slash != std::string::npos && slash > 0 && ::realpath(full.substr(0, slash).c_str(), resolved))
        full = std::string(resolved) + full.substr(slash);
    return full;
}

std::string DescriptorPath(int fd)
{
    return FolderPath(fd);
}

void Log(const char *call, const std::string &path, const std::string &second, long result)
{
    const int file = LogFile();
    if (file < 0)
        return;
    const std::string line = std::string(call) + "\t" + path + "\t" + second + "\t" + std::to_string(result) + "\n";
    // One write of one line, appended whole.
    RealWrite(file, line.data(), line.size());
}

// Runs call, logs it with the paths paths() gives, and leaves errno as the call left it.
template <typename TCall, typename TPaths>
auto Logged(const char *name, TCall call, TPaths paths)
{
    const auto result = call();
    const int error = errno;
    if (LogFile() >= 0) {
        const auto [path, second] = paths();
        Log(name, path, second, long(result));
    }
    errno = error;
    return result;
}

std::pair<std::string, std::string> One(std::string path)
{
    return {std::move(path), {}};
}

bool IsRegularFile(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void *data, size_t size)
{
    const ssize_t written = RealWrite(fd, data, size);
    const int error = errno;
    if (LogFile() >= 0 && fd != LogFile() && IsRegularFile(fd))
        Log("write", DescriptorPath(fd), {}, long(written));
    errno = error;
    return written;
}

int fsync(int fd)
{
    NEXT(fsync);
    return Logged("fsync", [&] { return real(fd); }, [&] { return One(DescriptorPath(fd)); });
}

int fdatasync(int fd)
{
    NEXT(fdatasync);
    return Logged("fdatasync", [&] { return real(fd); }, [&] { return One(DescriptorPath(fd)); });
}

int syncfs(int fd)
{
    NEXT(syncfs);
    return Logged("syncfs", [&] { return real(fd); }, [&] { return One(DescriptorPath(fd)); });
}

int rename(const char *from, const char *to)
{
    NEXT(rename);
    // The folders are resolved before the call: the names they hold change with it.
    const std::string fromPath = PathOf(AT_FDCWD, from), toPath = PathOf(AT_FDCWD, to);
    return Logged("rename", [&] { return real(from, to); }, [&] { return std::pair{fromPath, toPath}; });
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    NEXT(renameat);
    const std::string fromPath = PathOf(fromFolder, from), toPath = PathOf(toFolder, to);
    return Logged("renameat", [&] { return real(fromFolder, from, toFolder, to); },
                  [&] { return std::pair{fromPath, toPath}; });
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    NEXT(renameat2);
    const std::string fromPath = PathOf(fromFolder, from), toPath = PathOf(toFolder, to);
    return Logged("renameat2", [&] { return real(fromFolder, from, toFolder, to, flags); },
                  [&] { return std::pair{fromPath, toPath}; });
}

int link(const char *from, const char *to)
{
    NEXT(link);
    return Logged("link", [&] { return real(from, to); },
                  [&] { return std::pair{PathOf(AT_FDCWD, from), PathOf(AT_FDCWD, to)}; });
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    NEXT(linkat);
    return Logged("linkat", [&] { return real(fromFolder, from, toFolder, to, flags); },
                  [&] { return std::pair{PathOf(fromFolder, from), PathOf(toFolder, to)}; });
}

int unlink(const char *path)
{
    NEXT(unlink);
    const std::string full = PathOf(AT_FDCWD, path);
    return Logged("unlink", [&] { return real(path); }, [&] { return One(full); });
}

int unlinkat(int folder, const char *path, int flags)
{
    NEXT(unlinkat);
    const std::string full = PathOf(folder, path);
    return Logged("unlinkat", [&] { return real(folder, path, flags); }, [&] { return One(full); });
}

int open(const char *path, int flags, ...)
{
    NEXT(open);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Logged("open", [&] { return real(path, flags, mode); },
                  [&] { return std::pair{PathOf(AT_FDCWD, path), std::to_string(flags)}; });
}

int open64(const char *path, int flags, ...)
{
    NEXT(open64);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Logged("open64", [&] { return real(path, flags, mode); },
                  [&] { return std::pair{PathOf(AT_FDCWD, path), std::to_string(flags)}; });
}

int openat(int folder, const char *path, int flags, ...)
{
    NEXT(openat);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Logged("openat", [&] { return real(folder, path, flags, mode); },
                  [&] { return std::pair{PathOf(folder, path), std::to_string(flags)}; });
}

int openat64(int folder, const char *path, int flags, ...)
{
    NEXT(openat64);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Logged("openat64", [&] { return real(folder, path, flags, mode); },
                  [&] { return std::pair{PathOf(folder, path), std::to_string(flags)}; });
}

} // extern "C"
