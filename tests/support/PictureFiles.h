#pragma once

#include <QSize>
#include <QString>
#include <QVector>

#include <functional>

#include <png.h>

// Picture files written row by row, so a test can make pictures larger than the memory the tool under
// test may use. A row filler gets the row's number and its samples in the file's own layout.
using TRowFiller = std::function<void(int y, unsigned char *samples)>;

// A JPEG of four-component samples as Adobe's programs write them (CMYK stored inverted: 255 is no
// ink), with Adobe's marker; ycck stores them as YCCK instead of plain CMYK. Four bytes per pixel.
void WriteCmykJpeg(const QString &path, QSize size, bool ycck, const TRowFiller &fill);

// How a PNG file stores its pixels.
struct TPngLayout {
    int ColourType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Interlaced = false;
    QVector<png_color> Palette;     // for PNG_COLOR_TYPE_PALETTE
    QVector<png_byte> PaletteAlpha; // tRNS of a palette picture
    bool TransparentColour = false; // tRNS of a grey or RGB picture: TransparentValue in every channel
    int TransparentValue = 0;
    double Gamma = 0;               // gAMA when not 0

    // Bytes of one row of a picture width pixels wide.
    size_t RowBytes(int width) const;
};
void WritePng(const QString &path, QSize size, const TPngLayout &layout, const TRowFiller &fill);
