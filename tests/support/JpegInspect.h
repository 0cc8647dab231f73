#pragma once

#include <QByteArray>
#include <QList>

// What a JPEG file's markers say about how it was encoded, read independently of the codec.
struct TJpegMarkers {
    bool Baseline = false;    // SOF0
    bool Progressive = false; // SOF2
    int Components = 0;
    int Width = 0;
    int Height = 0;
    QList<int> FirstQuantTable; // table 0 in the file's (zig-zag) order
};
TJpegMarkers InspectJpeg(const QByteArray &bytes);

// libjpeg's standard luminance table scaled for a quality, with baseline limits, in zig-zag order.
QList<int> StandardLuminanceTable(int quality);
