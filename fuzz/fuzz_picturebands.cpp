// A picture file's bytes through the band reader create would use for it (PNG by its signature, else
// JPEG), read to the end in bands: each step either succeeds or fails with a message (an interlaced
// PNG at the first band).

#include "platform/JpegBandReader.h"
#include "platform/MorveltError.h"
#include "platform/PngBandReader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// A header may declare pictures of millions of pixels a side; reading them costs time, not
// correctness, so only pictures up to this many pixels are read here.
constexpr qint64 ReadPixelLimit = 2048 * 2048;
constexpr int BandRows = 16;

template <typename TReader>
void ReadToTheEnd(const QString &path)
{
    TReader reader(path);
    if (reader.Width() < 1 || reader.Height() < 1 || qint64(reader.Width()) * reader.Height() > ReadPixelLimit)
        return;
    QImage band(reader.Width(), BandRows, QImage::Format_RGB32);
    for (int top = 0; top < reader.Height(); top += BandRows)
        reader.ReadRows(band, std::min(BandRows, reader.Height() - top));
}

// The readers read files: each input is written to one of this process's own, removed at the end.
struct TInputFile {
    ~TInputFile() { QFile::remove(Path); }
    const QString Path = QDir::temp().filePath(QStringLiteral("fuzz_picturebands-%1").arg(getpid()));
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TInputFile input;
    const QString &path = input.Path;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    try {
        if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
            ReadToTheEnd<TPngBandReader>(path);
        else
            ReadToTheEnd<TJpegBandReader>(path);
    } catch (const TMorveltError &) {
    }
    return 0;
}
