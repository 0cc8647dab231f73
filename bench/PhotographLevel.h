#pragma once

#include "pyramid/ImageEditor.h"

#include <QString>

// What the benchmarks share: an editor without catalogue or window, and a level of real photograph
// segments, so decoding costs what it costs on real stores.

class TNoEditor : public IImageEditor {
public:
    QSqlDatabase Connection() override { return {}; }
    void RepaintNow() override {}
};

// Fills levelFolder with side × side segments cut from the demo photograph, wrapping around its
// edges, unless its last segment is there already.
void WritePhotographLevel(const QString &levelFolder, int side);

// The floor of reading a segment: the file read whole, then decoded with plain libjpeg calls at 1 /
// denominator of its size into a 32-bit raster, which is thrown away.
void ReadAndDecodeFloor(const QString &path, int denominator);
