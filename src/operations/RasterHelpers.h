#pragma once

#include <QImage>
#include <QString>

// The rasters of the region operations are 32-bit RGB images (QImage::Format_RGB32); a new one starts white.
QImage NewRaster(int width, int height);

// Draws the rectangle (srcX, srcY, srcW, srcH) of source scaled into the rectangle (dstX, dstY, dstW,
// dstH) of target, in pixels, by bilinear interpolation: each target pixel whose centre lies in the
// destination rectangle takes the source at the matching position of its centre. Samples never reach
// outside the source rectangle; its edge pixels are repeated instead. The arithmetic is integer after
// the positions are fixed, so every thread and machine draws the same pixels.
void DrawScaled(QImage &target, const QImage &source, float dstX, float dstY, float dstW, float dstH, float srcX,
                float srcY, float srcW, float srcH);

// Copies source pixel for pixel into target with its top-left corner at (x, y), clipped to target.
void DrawUnscaled(QImage &target, const QImage &source, int x, int y);

// n / 2 rounded to the nearest integer, ties to even (n >= 0): the half of an odd size, 255 / 2, is 128.
constexpr int HalfToEven(int n)
{
    return n % 2 == 0 || (n / 2) % 2 == 1 ? (n + 1) / 2 : n / 2;
}

// Decodes the JPEG file into a new raster of the picture's size. Fails with the file's or the decoder's error.
QImage LoadJpegAsBitmap(const QString &fileName);
