/*
 * Writes CMYK JPEG and PNG test pictures through libjpeg and libpng, with the samples supplied by
 * a callback. The public writers allocate the buffers, open the file, hand both to an encoder and
 * close the file again. The encoders report failure as false, because codec errors arrive by
 * longjmp, and the closing step turns that into an exception. One row is held at a time, except
 * for interlaced PNGs, which need the whole picture in memory.
 */
#include "PictureFiles.h"

#include "platform/JpegErrorManager.h"
#include "platform/MorveltError.h"

#include <QFile>

#include <cstdio>
#include <vector>

namespace {

// The libjpeg and libpng calls run in functions that arm the codec's error jump and own no object
// with a destructor; the fillers run between codec calls, never inside one.

bool EncodeCmykJpeg(std::FILE *file, QSize size, bool ycck, const TRowFiller &fill, unsigned char *row,
                    TJpegErrorManager &errors)
{
    // Zeroed, so that destroying it is harmless even if the jump comes before jpeg_create_compress
    // has set it up.
    jpeg_compress_struct info{};
    info.err = errors.Init();
    // A codec error in any call below lands here with a nonzero value, and the encoder gives up.
    if (setjmp(errors.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(size.width());
    info.image_height = JDIMENSION(size.height());
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Needs in_color_space, from which it picks its defaults, and must come before the colour
    // space and quality calls, whose settings it would overwrite.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, ycck ? JCS_YCCK : JCS_CMYK); // writes Adobe's marker
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < size.height(); ++y) {
        // The same buffer is refilled for each row, so memory use does not grow with the height.
        fill(y, row);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// An interlaced picture is written from its whole rows, which are filled beforehand.
bool EncodePng(std::FILE *file, QSize size, const TPngLayout &layout, const TRowFiller &fill, unsigned char *row,
               png_bytep *wholeRows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The test of info comes first, so a failed allocation never reaches png_jmpbuf with a null
    // png. Neither pointer is assigned between setjmp and a possible jump, so both still hold
    // their values for the cleanup, which accepts nulls.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // The fastest level that still compresses; the files come out larger.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(size.width()), png_uint_32(size.height()), layout.BitDepth, layout.ColourType,
                 layout.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.Palette.isEmpty())
        png_set_PLTE(png, info, layout.Palette.data(), int(layout.Palette.size()));
    if (!layout.PaletteAlpha.isEmpty())
        png_set_tRNS(png, info, layout.PaletteAlpha.data(), int(layout.PaletteAlpha.size()), nullptr);
    if (layout.TransparentColour) {
        const auto value = png_uint_16(layout.TransparentValue);
        // The fields are palette index, red, green, blue and grey; filling the last four alike
        // serves both grey and RGB pictures.
        png_color_16 colour{0, value, value, value, value};
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (layout.Gamma != 0)
        png_set_gAMA(png, info, layout.Gamma);
    // Writes the header chunks, so the palette, transparency and gamma must have been set by now.
    png_write_info(png, info);
    if (layout.Interlaced) {
        // Goes through the rows once for each Adam7 pass, which a single refilled row buffer could
        // not serve.
        png_write_image(png, wholeRows);
    } else {
        for (int y = 0; y < size.height(); ++y) {
            fill(y, row);
            png_write_row(png, row);
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::FILE *OpenForWriting(const QString &path)
{
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        throw TMorveltError(QStringLiteral("could not write %1").arg(path));
    return file;
}

// Closes first, so the file is released even when encoding failed. fclose also flushes the last
// buffered bytes, so a full disk may show only here.
void Close(std::FILE *file, bool written, const QString &path)
{
    if (std::fclose(file) != 0 || !written)
        throw TMorveltError(QStringLiteral("could not write %1").arg(path));
}

} // namespace

// Grey and palette pictures keep one channel. Bits are rounded up to whole bytes: 10 pixels of 1
// bit take (10 + 7) / 8 = 2 bytes, 3 RGB pixels of 8 bits take (72 + 7) / 8 = 9.
size_t TPngLayout::RowBytes(int width) const
{
    int channels = 1;
    if (ColourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        channels = 2;
    else if (ColourType == PNG_COLOR_TYPE_RGB)
        channels = 3;
    else if (ColourType == PNG_COLOR_TYPE_RGB_ALPHA)
        channels = 4;
    return (size_t(width) * size_t(channels * BitDepth) + 7) / 8;
}

void WriteCmykJpeg(const QString &path, QSize size, bool ycck, const TRowFiller &fill)
{
    // The buffer and the error manager live here and not in the encoder, since a longjmp must not
    // skip destructors.
    std::vector<unsigned char> row(size_t(size.width()) * 4);
    TJpegErrorManager errors;
    std::FILE *file = OpenForWriting(path);
    const bool written = EncodeCmykJpeg(file, size, ycck, fill, row.data(), errors);
    Close(file, written, path);
}

void WritePng(const QString &path, QSize size, const TPngLayout &layout, const TRowFiller &fill)
{
    std::vector<unsigned char> row(layout.RowBytes(size.width()));
    // Each pass of an interlaced picture goes over the whole picture.
    std::vector<unsigned char> whole(layout.Interlaced ? row.size() * size_t(size.height()) : 0);
    std::vector<png_bytep> wholeRows;
    for (int y = 0; layout.Interlaced && y < size.height(); ++y) {
        // These pointers stay valid because whole has its final size and is not resized again.
        wholeRows.push_back(whole.data() + size_t(y) * row.size());
        fill(y, wholeRows.back());
    }
    std::FILE *file = OpenForWriting(path);
    const bool written = EncodePng(file, size, layout, fill, row.data(), wholeRows.data());
    Close(file, written, path);
}
