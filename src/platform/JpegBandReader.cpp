#include "platform/JpegBandReader.h"

#include "platform/JpegErrorManager.h"
#include "platform/MorveltError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>

// The codec state of one picture being read. The libjpeg calls below run in functions that arm the
// error jump and own no object with a destructor (see TJpegErrorManager).
struct TJpegBandDecoder {
    ~TJpegBandDecoder()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
        if (File)
            std::fclose(File);
    }

    std::FILE *File = nullptr;
    jpeg_decompress_struct Info{};
    TJpegErrorManager Errors{};
    bool Created = false;
    bool Started = false;
};

namespace {

// Byte order of QImage::Format_RGB32 in memory; the alpha variant makes libjpeg set the fourth byte
// to 0xff, as that format requires.
constexpr J_COLOR_SPACE Rgb32ColorSpace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

bool ReadHeader(TJpegBandDecoder &decoder)
{
    jpeg_decompress_struct &info = decoder.Info;
    info.err = decoder.Errors.Init(TJpegErrorManager::TWarnings::StopOnDamage);
    if (setjmp(decoder.Errors.Jump))
        return false;
    jpeg_create_decompress(&info);
    decoder.Created = true;
    jpeg_stdio_src(&info, decoder.File);
    jpeg_read_header(&info, TRUE);
    return true;
}

bool Cmyk(const jpeg_decompress_struct &info)
{
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

bool Start(TJpegBandDecoder &decoder)
{
    if (setjmp(decoder.Errors.Jump))
        return false;
    decoder.Info.out_color_space = Cmyk(decoder.Info) ? JCS_CMYK : Rgb32ColorSpace;
    jpeg_start_decompress(&decoder.Info);
    decoder.Started = true;
    return true;
}

bool ReadLines(TJpegBandDecoder &decoder, unsigned char *bits, qsizetype stride, int rows)
{
    if (setjmp(decoder.Errors.Jump))
        return false;
    for (int row = 0; row < rows;) {
        JSAMPROW line = bits + row * stride;
        row += int(jpeg_read_scanlines(&decoder.Info, &line, 1));
    }
    return true;
}

// Turns a row of CMYK pixels, as libjpeg gives them from an Adobe file (inverted: 255 is no ink), into
// 32-bit RGB in place, with Qt's JPEG reader's arithmetic: each channel times the black one.
void CmykToRgb32(unsigned char *line, int width)
{
    auto *pixel = reinterpret_cast<QRgb *>(line);
    for (int x = 0; x < width; ++x, line += 4) {
        const int k = line[3];
        pixel[x] = qRgb(k * line[0] / 255, k * line[1] / 255, k * line[2] / 255);
    }
}

[[noreturn]] void ThrowMessage(const TJpegBandDecoder &decoder)
{
    throw TMorveltError(QString::fromLatin1(decoder.Errors.Message));
}

} // namespace

TJpegBandReader::TJpegBandReader(const QString &path) : Decoder(std::make_unique<TJpegBandDecoder>())
{
    Decoder->File = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!Decoder->File)
        throw TMorveltError(qt_error_string(errno));
    if (!ReadHeader(*Decoder))
        ThrowMessage(*Decoder);
}

TJpegBandReader::~TJpegBandReader() = default;

int TJpegBandReader::Width() const
{
    return int(Decoder->Info.image_width);
}

int TJpegBandReader::Height() const
{
    return int(Decoder->Info.image_height);
}

void TJpegBandReader::ReadRows(QImage &band, int rows)
{
    if (!Decoder->Started && !Start(*Decoder))
        ThrowMessage(*Decoder);
    const jpeg_decompress_struct &info = Decoder->Info;
    rows = std::min({rows, band.height(), int(info.output_height - info.output_scanline)});
    if (band.format() != QImage::Format_RGB32 || band.width() < Width())
        throw TMorveltError(QStringLiteral("a band of %1 pixels cannot take rows of %2").arg(band.width()).arg(Width()));
    if (!ReadLines(*Decoder, band.bits(), band.bytesPerLine(), rows))
        ThrowMessage(*Decoder);
    if (info.out_color_space == JCS_CMYK)
        for (int row = 0; row < rows; ++row)
            CmykToRgb32(band.scanLine(row), Width());
}
