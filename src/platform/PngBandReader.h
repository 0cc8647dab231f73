#pragma once

#include <QImage>
#include <QString>

#include <memory>

struct TPngBandDecoder;

// Reads one PNG picture from its file row by row, top to bottom, into 32-bit RGB rows, so a picture of
// any size needs only the rows asked for in memory (and the codec's own two rows). Every colour type
// and depth comes out as Qt's reader shows it turned to 32-bit RGB: a palette or grey looked up, 16 bits
// rounded to 8, and alpha dropped (each pixel keeps its stored colour). Damage (a bad checksum of the
// picture data, compressed data that does not decode, the file ending early) fails the read. An
// interlaced picture is stored in passes over the whole picture, so it cannot be read in bands.
class TPngBandReader {
public:
    // Opens the file and reads its header; fails with the file's error or the decoder's message.
    explicit TPngBandReader(const QString &path);
    ~TPngBandReader();
    TPngBandReader(const TPngBandReader &) = delete;
    TPngBandReader &operator=(const TPngBandReader &) = delete;

    int Width() const;
    int Height() const;
    bool Interlaced() const;

    // Decodes the next rows into the first rows of band (32-bit RGB, at least Width() wide), from its
    // column 0: as many as band is high or as are left. Fails with the decoder's message.
    void ReadRows(QImage &band, int rows);

private:
    std::unique_ptr<TPngBandDecoder> Decoder;
};
