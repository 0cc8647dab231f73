#include "platform/JpegSegment.h"

#include "platform/FileSystem.h"
#include "platform/JpegErrorManager.h"
#include "platform/MorveltError.h"

#include <QDir>

#include <csetjmp>
#include <cstdio> // jpeglib.h expects FILE and size_t to be declared
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// The C-style layer over libjpeg. libjpeg reports a fatal error by calling error_exit, which here
// formats the message and jumps back to the setjmp of the function that started the work. Those
// functions own no object with a destructor and work on buffers their callers provide, so the jump
// skips nothing that needs cleaning up; they return false and the C++ side throws afterwards.

struct THeader {
    int Width;
    int Height;
    int Components;
    bool Progressive;
};

bool ReadJpegHeader(const unsigned char *data, unsigned long size, THeader &header, TJpegErrorManager &errors)
{
    jpeg_decompress_struct info;
    info.err = errors.Init();
    if (setjmp(errors.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    header = {int(info.image_width), int(info.image_height), info.num_components, info.progressive_mode != 0};
    jpeg_destroy_decompress(&info);
    return true;
}

// Byte order of QImage::Format_RGB32 in memory; the alpha variants make libjpeg set the fourth byte
// to 0xff, as that format requires.
constexpr J_COLOR_SPACE Rgb32ColorSpace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Converts a decoded CMYK row to RGB32 in place. Adobe writers (the ones that mark their files) store
// the inks inverted, 255 meaning no ink; the others store them plainly.
void CmykRowToRgb32(unsigned char *row, int width, bool inverted)
{
    for (int x = 0; x < width; ++x) {
        unsigned char *pixel = row + 4 * x;
        int light[4];
        for (int channel = 0; channel < 4; ++channel)
            light[channel] = inverted ? pixel[channel] : 255 - pixel[channel];
        const int k = light[3];
        const QRgb rgb = qRgb((light[0] * k + 127) / 255, (light[1] * k + 127) / 255, (light[2] * k + 127) / 255);
        std::memcpy(pixel, &rgb, sizeof rgb);
    }
}

struct TRaster {
    unsigned char *Bits;
    qsizetype Stride;
    int Width;
    int Height;
};

bool DecodeJpeg(const unsigned char *data, unsigned long size, int denominator, const TRaster &raster,
                TJpegErrorManager &errors)
{
    jpeg_decompress_struct info;
    info.err = errors.Init(TJpegErrorManager::TWarnings::StopOnDamage);
    if (setjmp(errors.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : Rgb32ColorSpace;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    if (int(info.output_width) != raster.Width || int(info.output_height) != raster.Height) {
        std::snprintf(errors.Message, sizeof errors.Message, "decoded size %ux%u differs from the raster",
                      info.output_width, info.output_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = raster.Bits + qsizetype(info.output_scanline) * raster.Stride;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk)
            CmykRowToRgb32(row, raster.Width, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// A growing malloc'd output buffer that stays owned by the caller throughout, so it can be freed
// after a failure at any point (libjpeg's own memory destination hands its buffer over only at the
// end of a successful encode).
struct TOutput {
    jpeg_destination_mgr Base; // first, so libjpeg's pointer to it points to the whole output
    unsigned char *Data;
    size_t Capacity;
    size_t Size;
};

// Room for a typical quality-90 segment of 256 x 256 pixels without growing.
constexpr size_t InitialOutputCapacity = 64 * 1024;

TOutput &OutputOf(j_compress_ptr info)
{
    return *reinterpret_cast<TOutput *>(info->dest);
}

void GrowOutputTo(j_compress_ptr info, size_t capacity)
{
    TOutput &output = OutputOf(info);
    auto *grown = static_cast<unsigned char *>(std::realloc(output.Data, capacity));
    if (!grown)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    output.Base.next_output_byte = grown + output.Capacity;
    output.Base.free_in_buffer = capacity - output.Capacity;
    output.Data = grown;
    output.Capacity = capacity;
}

void StartOutput(j_compress_ptr info)
{
    GrowOutputTo(info, InitialOutputCapacity);
}

boolean EmptyOutput(j_compress_ptr info)
{
    GrowOutputTo(info, OutputOf(info).Capacity * 2);
    return TRUE;
}

void EndOutput(j_compress_ptr info)
{
    TOutput &output = OutputOf(info);
    output.Size = output.Capacity - output.Base.free_in_buffer;
}

struct TConstRaster {
    const unsigned char *Bits;
    qsizetype Stride;
    int Width;
    int Height;
};

// Encodes rows of RGB32 (4 bytes a pixel, the fourth skipped) or of 24-bit RGB at quality 90 with
// baseline tables. output.Data must be null on entry; it holds malloc'd memory afterwards, also after a
// failure, and the caller frees it.
bool EncodeJpeg(const TConstRaster &rows, bool rgb32, bool progressive, TOutput &output, TJpegErrorManager &errors)
{
    jpeg_compress_struct info;
    info.err = errors.Init();
    if (setjmp(errors.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    output.Base.init_destination = StartOutput;
    output.Base.empty_output_buffer = EmptyOutput;
    output.Base.term_destination = EndOutput;
    info.dest = &output.Base;
    info.image_width = JDIMENSION(rows.Width);
    info.image_height = JDIMENSION(rows.Height);
    info.input_components = rgb32 ? 4 : 3;
    info.in_color_space = rgb32 ? (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB) : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(rows.Bits + qsizetype(info.next_scanline) * rows.Stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The decoder's message, naming the file it came from when there is one.
[[noreturn]] void ThrowDecoderMessage(const TJpegErrorManager &errors, const QString &source = {})
{
    const QString message = QString::fromLatin1(errors.Message);
    if (source.isEmpty())
        throw TMorveltError(message);
    throw TMorveltError(QStringLiteral("could not decode %1: %2").arg(QDir::toNativeSeparators(source), message));
}

const unsigned char *DataOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

} // namespace

void TJpegSegment::LoadFromFile(const QString &path)
{
    Load(FileSystem::ReadWholeFile(path), path);
}

void TJpegSegment::LoadFromBytes(const QByteArray &bytes, const QString &source)
{
    Load(bytes, source);
}

void TJpegSegment::Load(const QByteArray &bytes, const QString &source)
{
    ReadHeader(bytes, source);
    Bytes = bytes;
    Source = source;
    LoadedProgressive = HeaderProgressive;
}

void TJpegSegment::ReadHeader(const QByteArray &bytes, const QString &source)
{
    THeader header{};
    TJpegErrorManager errors;
    if (!ReadJpegHeader(DataOf(bytes), static_cast<unsigned long>(bytes.size()), header, errors))
        ThrowDecoderMessage(errors, source);
    HeaderWidth = header.Width;
    HeaderHeight = header.Height;
    HeaderComponents = header.Components;
    HeaderProgressive = header.Progressive;
}

namespace {

QImage DecodeBytes(const QByteArray &bytes, int width, int height, int scaleDenominator, const QString &source)
{
    if (scaleDenominator != 1 && scaleDenominator != 2 && scaleDenominator != 4 && scaleDenominator != 8)
        throw TMorveltError(QStringLiteral("unsupported decoding scale 1/%1").arg(scaleDenominator));
    // The decoder rounds scaled sizes up.
    QImage image((width + scaleDenominator - 1) / scaleDenominator, (height + scaleDenominator - 1) / scaleDenominator,
                 QImage::Format_RGB32);
    if (image.isNull())
        throw TMorveltError(QStringLiteral("not enough memory to decode a %1 x %2 picture").arg(width).arg(height));
    const TRaster raster{image.bits(), image.bytesPerLine(), image.width(), image.height()};
    TJpegErrorManager errors;
    if (!DecodeJpeg(DataOf(bytes), static_cast<unsigned long>(bytes.size()), scaleDenominator, raster, errors))
        ThrowDecoderMessage(errors, source);
    return image;
}

} // namespace

QImage TJpegSegment::Decode(int scaleDenominator) const
{
    if (IsEmpty())
        throw TMorveltError(QStringLiteral("the segment holds no picture to decode"));
    if (HeaderWidth > MaxSide || HeaderHeight > MaxSide)
        throw TMorveltError(QStringLiteral("segment %1 is %2 × %3 pixels")
                                .arg(QDir::toNativeSeparators(Source))
                                .arg(HeaderWidth)
                                .arg(HeaderHeight));
    return DecodeBytes(Bytes, HeaderWidth, HeaderHeight, scaleDenominator, Source);
}

int TJpegSegment::ScaleDenominatorFor(int width, int height) const
{
    if (IsEmpty())
        return 1;
    for (int denominator : {8, 4, 2}) {
        if ((HeaderWidth + denominator - 1) / denominator >= width && (HeaderHeight + denominator - 1) / denominator >= height)
            return denominator;
    }
    return 1;
}

void TJpegSegment::Assign(const QImage &raster)
{
    // The operations' rasters go to the encoder as they are; any other format as 24-bit RGB first.
    const bool rgb32 = raster.format() == QImage::Format_RGB32;
    const QImage pixels = rgb32 ? raster : raster.convertToFormat(QImage::Format_RGB888);
    const TConstRaster source{pixels.constBits(), pixels.bytesPerLine(), pixels.width(), pixels.height()};
    TOutput output{};
    TJpegErrorManager errors;
    const bool encoded = EncodeJpeg(source, rgb32, LoadedProgressive, output, errors);
    const std::unique_ptr<unsigned char, void (*)(void *)> ownedOutput(output.Data, std::free);
    if (!encoded)
        ThrowDecoderMessage(errors);
    const QByteArray bytes(reinterpret_cast<const char *>(output.Data), qsizetype(output.Size));
    ReadHeader(bytes, Source);
    Bytes = bytes;
}

QImage DecodeJpegPicture(const QByteArray &bytes, const QString &source, int scaleDenominator)
{
    THeader header{};
    TJpegErrorManager errors;
    if (!ReadJpegHeader(DataOf(bytes), static_cast<unsigned long>(bytes.size()), header, errors))
        ThrowDecoderMessage(errors, source);
    return DecodeBytes(bytes, header.Width, header.Height, scaleDenominator, source);
}

void TJpegSegment::SaveToFile(const QString &path) const
{
    if (IsEmpty())
        throw TMorveltError(QStringLiteral("the segment holds no picture to write to %1").arg(QDir::toNativeSeparators(path)));
    FileSystem::WriteFileAtomically(path, Bytes);
}
