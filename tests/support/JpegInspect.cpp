/*
 * Reads a JPEG's header segments by hand and computes the quantisation table to expect for a
 * quality, so a test can compare the two. The walk goes from marker to marker by the stored
 * lengths and stops at the scan data, at a byte that is no marker or at the end of the bytes. Both
 * tables are in zig-zag order and can be compared entry by entry.
 */
#include "JpegInspect.h"

namespace {

// The standard luminance quantisation table (ITU T.81, K.1) in zig-zag order.
constexpr int LuminanceZigZag[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                                     26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                                     56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                                     95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};

// Bytes past the end read as 0, so a segment cut short gives zeros instead of a read out of
// bounds.
int Byte(const QByteArray &bytes, qsizetype at)
{
    return at < bytes.size() ? quint8(bytes[at]) : 0;
}

} // namespace

TJpegMarkers InspectJpeg(const QByteArray &bytes)
{
    TJpegMarkers markers;
    qsizetype at = 2; // after SOI
    while (at + 4 <= bytes.size() && Byte(bytes, at) == 0xFF) {
        const int marker = Byte(bytes, at + 1);
        const int length = Byte(bytes, at + 2) << 8 | Byte(bytes, at + 3);
        const qsizetype body = at + 4;
        // The low half of the first body byte is the table's number, the high half tells whether
        // entries take two bytes.
        if (marker == 0xDB && markers.FirstQuantTable.isEmpty() && (Byte(bytes, body) & 0x0F) == 0) {
            const bool wide = Byte(bytes, body) >> 4;
            for (int i = 0; i < 64; ++i)
                markers.FirstQuantTable.append(wide ? Byte(bytes, body + 1 + 2 * i) << 8 | Byte(bytes, body + 2 + 2 * i)
                                                    : Byte(bytes, body + 1 + i));
        } else if (marker == 0xC0 || marker == 0xC2) {
            markers.Baseline = marker == 0xC0;
            markers.Progressive = marker == 0xC2;
            // Body byte 0, the sample precision, is skipped; height comes before width.
            markers.Height = Byte(bytes, body + 1) << 8 | Byte(bytes, body + 2);
            markers.Width = Byte(bytes, body + 3) << 8 | Byte(bytes, body + 4);
            markers.Components = Byte(bytes, body + 5);
        } else if (marker == 0xDA) {
            break; // entropy-coded data follows
        }
        // The stored length counts its own two bytes but not the two of the marker.
        at += 2 + length;
    }
    return markers;
}

// The quality must be at least 1, as it is a divisor below 50. Quality 90 gives scale 20, so the
// first entry is (16 * 20 + 50) / 100 = 3; quality 100 gives scale 0, and the clamp lifts every
// entry to 1.
QList<int> StandardLuminanceTable(int quality)
{
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    QList<int> table;
    for (int value : LuminanceZigZag)
        table.append(std::clamp((value * scale + 50) / 100, 1, 255));
    return table;
}
