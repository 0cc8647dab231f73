#pragma once

#include <QImage>
#include <QString>

#include <memory>

struct TJpegBandDecoder;

// Reads one JPEG picture from its file band by band, top to bottom, into 32-bit RGB rows, so a picture
// of any size needs only the rows asked for in memory (and the codec's own few rows). Damage the decoder
// would paper over with grey (the data ends early, a bad code, a marker inside the scan) fails the read,
// as it does for segments. CMYK and YCCK pictures come out as Qt's reader shows them.
class TJpegBandReader {
public:
    // Opens the file and reads its header; fails with the file's error or the decoder's message.
    explicit TJpegBandReader(const QString &path);
    ~TJpegBandReader();
    TJpegBandReader(const TJpegBandReader &) = delete;
    TJpegBandReader &operator=(const TJpegBandReader &) = delete;

    int Width() const;
    int Height() const;

    // Decodes the next rows into the first rows of band (32-bit RGB, at least Width() wide), from its
    // column 0: as many as band is high or as are left. Fails with the decoder's message.
    void ReadRows(QImage &band, int rows);

private:
    std::unique_ptr<TJpegBandDecoder> Decoder;
};
