#pragma once

#include <QImage>
#include <QString>

#include <memory>

struct TJpegBandEncoder;

// Writes one baseline JPEG picture to a file band by band, with the settings of segment files
// (24-bit colour, quality 90, baseline tables): the caller hands over horizontal strips from top to
// bottom, so a picture as large as JPEG allows (65,500 pixels a side) needs one strip in memory, not
// the whole raster. The file appears whole on Commit (temporary file in the same folder, then a
// rename); a writer destroyed before that leaves no file and an old file of that name untouched.
class TJpegBandWriter {
public:
    // JPEG's own limit on either side of a picture.
    static constexpr int MaxSide = 65500;

    // Opens the temporary file; fails with the file's error, or when a side is outside 1..MaxSide.
    TJpegBandWriter(const QString &path, int width, int height);
    ~TJpegBandWriter();
    TJpegBandWriter(const TJpegBandWriter &) = delete;
    TJpegBandWriter &operator=(const TJpegBandWriter &) = delete;

    // The next rows of the picture, top first: band is the picture's width wide, 32-bit RGB, and
    // holds no more rows than are left. Fails with the file's or the encoder's error.
    void WriteBand(const QImage &band);
    // After the last row: ends the JPEG stream and puts the file in place.
    void Commit();

private:
    std::unique_ptr<TJpegBandEncoder> Encoder;
};
