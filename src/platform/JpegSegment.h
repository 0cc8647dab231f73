#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// One segment picture as it lives in the tile store: the compressed bytes of its JPEG file and the
// header read from them. The picture is decoded only on demand, optionally at a DCT scale of 1/2, 1/4
// or 1/8, so a small on-screen cell never costs a full-size raster. Saving writes the stored bytes
// unchanged; only Assign re-encodes.
class TJpegSegment {
public:
    // The largest picture a segment may hold, either side; a segment is 256 × 256 pixels, and a file
    // beyond this is refused before it is decoded, so that a small file of a huge picture cannot cost
    // gigabytes.
    static constexpr int MaxSide = 4096;

    // A new object holds no picture.
    TJpegSegment() = default;

    // True while the object holds no picture (never loaded, or loaded from no file).
    bool IsEmpty() const { return Bytes.isEmpty(); }

    // Reads the whole file and its header. Fails with the file's error when it cannot be read, and with
    // the decoder's message naming the file when the header is not a readable JPEG header; the object is
    // unchanged then. Later decoding errors name the file too.
    void LoadFromFile(const QString &path);
    // The same for bytes already in memory; source, when given, names the file they came from in messages.
    void LoadFromBytes(const QByteArray &bytes, const QString &source = {});

    // Header values of the stored picture (0 / false while empty).
    int Width() const { return HeaderWidth; }
    int Height() const { return HeaderHeight; }
    int Components() const { return HeaderComponents; }
    bool Progressive() const { return HeaderProgressive; }
    const QByteArray &CompressedBytes() const { return Bytes; }

    // Decodes the picture at 1/scaleDenominator of its size (1, 2, 4 or 8; the size rounds up as the
    // decoder does) into a 32-bit RGB raster. Fails with the decoder's message on corrupt data, and on
    // damage the decoder itself would paper over with grey (the data ends early, a bad Huffman code, a
    // marker inside the scan); bytes it skips between markers are no damage. A picture beyond MaxSide
    // a side is refused before decoding: "segment <file> is <width> × <height> pixels".
    // Safe to call from several threads at once on the same object.
    QImage Decode(int scaleDenominator = 1) const;
    // Decodes at the largest denominator whose picture still covers width × height pixels: the
    // picture is to be drawn at that size.
    QImage DecodeToCover(int width, int height) const { return Decode(ScaleDenominatorFor(width, height)); }

    // The largest denominator (8, 4, 2 or 1) whose decoded size still covers width × height pixels.
    int ScaleDenominatorFor(int width, int height) const;

    // Takes a raster: encodes it as 24-bit colour at quality 90 with baseline tables, progressively only
    // when the object was loaded from a progressive file, and holds the result as its stored bytes.
    void Assign(const QImage &raster);

    // Writes the stored bytes to path atomically (temporary file in the same folder, then rename).
    // An empty object has nothing to write and fails.
    void SaveToFile(const QString &path) const;

private:
    // Takes bytes that came from source (empty: from memory) with their header.
    void Load(const QByteArray &bytes, const QString &source);
    // Reads the header of bytes into the header values; fails with the decoder's message naming source
    // and leaves them unchanged.
    void ReadHeader(const QByteArray &bytes, const QString &source);

    // Names the file in messages; empty for bytes that came from memory.
    QString Source;
    QByteArray Bytes;
    int HeaderWidth = 0;
    int HeaderHeight = 0;
    int HeaderComponents = 0;
    bool HeaderProgressive = false;
    bool LoadedProgressive = false;
};

// Decodes JPEG bytes that are not a segment (a region picture, a photograph), of any size, at
// 1/scaleDenominator, with the damage rule of segments. Fails with the decoder's message naming source.
QImage DecodeJpegPicture(const QByteArray &bytes, const QString &source, int scaleDenominator = 1);
