/*
 * Describes content by its byte count and XXH3-64 hash, taken from memory or from a file, and
 * turns the hash into text and back. OfFile opens the path first and judges the open descriptor,
 * so the type check and the local read concern the same file even if the name is replaced
 * meanwhile. Paths on a network share are read anew by name and hashed in one go. Both ways give
 * equal results for equal bytes.
 */
#include "platform/ContentHash.h"

#include "platform/MorveltError.h"
#include "platform/NetworkShare.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

[[noreturn]] void FailRead(const QString &path, int error)
{
    throw TMorveltError(QStringLiteral("could not read %1: %2")
                            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
}

struct TDescriptor {
    const int File;
    ~TDescriptor() { ::close(File); }
};

struct TStateFree {
    void operator()(XXH3_state_t *state) const { XXH3_freeState(state); }
};

} // namespace

TContent TContent::Of(const QByteArray &bytes)
{
    return {bytes.size(), XXH3_64bits(bytes.constData(), size_t(bytes.size()))};
}

std::optional<TContent> TContent::OfFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes a link in the last place fail with ELOOP. O_NONBLOCK keeps the open from
    // waiting on a pipe without a writer, which the type check below then turns away.
    const int file = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return std::nullopt;
        FailRead(path, errno);
    }
    const TDescriptor closing{file};
    struct stat info {};
    if (::fstat(file, &info) != 0)
        FailRead(path, errno);
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    // A network client would end the read at a size it cached from an older file.
    if (NetworkShare::KindOf(path) != NetworkShare::TKind::Local)
        return Of(NetworkShare::ReadFresh(path));
    const std::unique_ptr<XXH3_state_t, TStateFree> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) == XXH_ERROR)
        throw TMorveltError(QStringLiteral("could not read %1: out of memory").arg(QDir::toNativeSeparators(path)));
    TContent content;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            FailRead(path, errno);
        if (got == 0)
            break;
        XXH3_64bits_update(state.get(), block, size_t(got));
        // Counts the bytes actually hashed instead of taking st_size, so size and hash agree even
        // when the file grows during the read.
        content.Size += got;
    }
    content.Hash = XXH3_64bits_digest(state.get());
    return content;
}

QString TContent::HashText(quint64 hash)
{
    // Padded with zeros to the length ParseHash demands: 255 becomes 00000000000000ff.
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

std::optional<quint64> TContent::ParseHash(const QString &text)
{
    if (text.size() != 16)
        return std::nullopt;
    quint64 hash = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Capital A to F are refused, so each hash has exactly one accepted text.
        const int digit = u >= u'0' && u <= u'9' ? u - u'0' : u >= u'a' && u <= u'f' ? u - u'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        // Sixteen digits of four bits fill the 64 bits exactly, so nothing is shifted out.
        hash = hash << 4 | quint64(digit);
    }
    return hash;
}
