#include "platform/PngBandReader.h"

#include "platform/MorveltError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <png.h>

// The codec state of one picture being read. libpng reports a fatal error by calling ReportError, which
// keeps its message and jumps back to the function that armed png_jmpbuf; those functions and every
// frame between them and libpng own no object with a destructor, return false, and their C++ caller
// throws the message afterwards.
struct TPngBandDecoder {
    ~TPngBandDecoder()
    {
        if (Png)
            png_destroy_read_struct(&Png, &Info, nullptr);
        if (File)
            std::fclose(File);
    }

    std::FILE *File = nullptr;
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    char Message[256] = {};
    // The system's error number of the read that failed; 0 while none did.
    int ReadError = 0;
    int Width = 0;
    int Height = 0;
    int NextRow = 0;
    bool Interlaced = false;
};

namespace {

TPngBandDecoder &DecoderOf(png_structp png)
{
    return *static_cast<TPngBandDecoder *>(png_get_error_ptr(png));
}

void ReportError(png_structp png, png_const_charp message)
{
    TPngBandDecoder &decoder = DecoderOf(png);
    std::snprintf(decoder.Message, sizeof decoder.Message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings leave the picture whole (an ancillary chunk dropped, extra data after the picture).
void IgnoreWarning(png_structp, png_const_charp) {}

void ReadFromFile(png_structp png, png_bytep data, size_t length)
{
    TPngBandDecoder &decoder = *static_cast<TPngBandDecoder *>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, decoder.File) == length)
        return;
    if (std::ferror(decoder.File)) {
        decoder.ReadError = errno;
        png_error(png, "read failed");
    }
    png_error(png, "Premature end of PNG file");
}

// Reads the header and asks libpng for rows laid out as QImage::Format_RGB32: palette and grey expanded
// to RGB, 16 bits rounded to 8 as Qt rounds them, alpha dropped and a fourth byte of 0xff in its place.
bool ReadHeader(TPngBandDecoder &decoder)
{
    png_structp png = decoder.Png;
    png_infop info = decoder.Info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &decoder, ReadFromFile);
    png_read_info(png, info);
    decoder.Width = int(png_get_image_width(png, info));
    decoder.Height = int(png_get_image_height(png, info));
    decoder.Interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        png_set_bgr(png);
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
    }
    png_read_update_info(png, info);
    return true;
}

bool ReadLines(TPngBandDecoder &decoder, unsigned char *bits, qsizetype stride, int rows)
{
    if (setjmp(png_jmpbuf(decoder.Png)))
        return false;
    for (int row = 0; row < rows; ++row, ++decoder.NextRow)
        png_read_row(decoder.Png, bits + row * stride, nullptr);
    return true;
}

[[noreturn]] void ThrowMessage(const TPngBandDecoder &decoder)
{
    throw TMorveltError(decoder.ReadError != 0 ? qt_error_string(decoder.ReadError) : QString::fromLatin1(decoder.Message));
}

} // namespace

TPngBandReader::TPngBandReader(const QString &path) : Decoder(std::make_unique<TPngBandDecoder>())
{
    Decoder->File = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!Decoder->File)
        throw TMorveltError(qt_error_string(errno));
    Decoder->Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, Decoder.get(), ReportError, IgnoreWarning);
    if (Decoder->Png)
        Decoder->Info = png_create_info_struct(Decoder->Png);
    if (!Decoder->Info)
        throw std::bad_alloc();
    // Text, colour profiles, suggested palettes, Exif and unknown chunks are read whole into memory at
    // the length their header claims, so a damaged or hostile length would take gigabytes. None of them
    // is needed for the pixels: they are skipped without being read in.
    static const png_byte unused[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                      'i', 'C', 'C', 'P', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};
    png_set_keep_unknown_chunks(Decoder->Png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(Decoder->Png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof unused / 5));
    if (!ReadHeader(*Decoder))
        ThrowMessage(*Decoder);
}

TPngBandReader::~TPngBandReader() = default;

int TPngBandReader::Width() const
{
    return Decoder->Width;
}

int TPngBandReader::Height() const
{
    return Decoder->Height;
}

bool TPngBandReader::Interlaced() const
{
    return Decoder->Interlaced;
}

void TPngBandReader::ReadRows(QImage &band, int rows)
{
    if (Decoder->Interlaced)
        throw TMorveltError(QStringLiteral("an interlaced PNG picture cannot be read in bands"));
    rows = std::min({rows, band.height(), Height() - Decoder->NextRow});
    if (band.format() != QImage::Format_RGB32 || band.width() < Width())
        throw TMorveltError(QStringLiteral("a band of %1 pixels cannot take rows of %2").arg(band.width()).arg(Width()));
    if (!ReadLines(*Decoder, band.bits(), band.bytesPerLine(), rows))
        ThrowMessage(*Decoder);
}
