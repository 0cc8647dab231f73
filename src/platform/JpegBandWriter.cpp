/*
 * Compresses a picture strip by strip into a temporary file that takes the target's name only on
 * Commit. The constructor starts the stream, WriteBand adds rows in order and Commit ends it.
 * Meanwhile libjpeg fills a buffer and calls back to have it written out. The helpers that call
 * libjpeg return false after an error jump, and the public methods then throw from what the shared
 * encoder recorded. libjpeg's own row counter decides whether a band still fits and whether the
 * picture is complete.
 */
#include "platform/JpegBandWriter.h"

#include "platform/FileSystem.h"
#include "platform/JpegErrorManager.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QSaveFile>

#include <jerror.h>

// The codec state of one picture being written. The libjpeg calls below run in functions that arm
// the error jump and own no object with a destructor (see TJpegErrorManager); the compressed stream
// goes through Buffer into File.
struct TJpegBandEncoder {
    explicit TJpegBandEncoder(const QString &path) : Path(path), File(path) {}
    ~TJpegBandEncoder() { jpeg_destroy_compress(&Info); } // also safe before jpeg_create_compress

    const QString Path;
    // Destroyed without a commit, QSaveFile discards its temporary file.
    QSaveFile File;
    // Holds pointers to Destination, Errors and the encoder itself, so the encoder must stay at
    // one address; the writer keeps it on the heap for its whole life.
    jpeg_compress_struct Info{};
    jpeg_destination_mgr Destination{};
    TJpegErrorManager Errors{};
    unsigned char Buffer[64 * 1024];
    // The system's error number of the write that failed; 0 while none did.
    int WriteError = 0;
    // Set once a libjpeg call has failed: the jump left the codec in the middle of its work, so
    // WriteBand and Commit refuse to go on.
    bool Failed = false;
};

namespace {

TJpegBandEncoder &EncoderOf(j_compress_ptr info)
{
    return *static_cast<TJpegBandEncoder *>(info->client_data);
}

void ResetBuffer(TJpegBandEncoder &encoder)
{
    encoder.Destination.next_output_byte = encoder.Buffer;
    encoder.Destination.free_in_buffer = sizeof encoder.Buffer;
}

// Hands the first size bytes of the buffer to the file; a failure ends the encoding with libjpeg's
// write error, and the system's reason is reported afterwards.
void FlushBuffer(j_compress_ptr info, size_t size)
{
    TJpegBandEncoder &encoder = EncoderOf(info);
    encoder.WriteError = FileSystem::WriteAllBytes(encoder.File, reinterpret_cast<const char *>(encoder.Buffer), qsizetype(size));
    // ERREXIT does not return but jumps to the setjmp of the running helper, so WriteError has to
    // be stored before it.
    if (encoder.WriteError != 0)
        ERREXIT(info, JERR_FILE_WRITE);
    ResetBuffer(encoder);
}

void InitDestination(j_compress_ptr info)
{
    ResetBuffer(EncoderOf(info));
}

boolean EmptyOutputBuffer(j_compress_ptr info)
{
    // By libjpeg's convention the whole buffer is full at this call, whatever free_in_buffer says.
    FlushBuffer(info, sizeof EncoderOf(info).Buffer);
    return TRUE;
}

void TermDestination(j_compress_ptr info)
{
    // Runs inside jpeg_finish_compress and writes only the filled part: with 1000 of the 65536
    // bytes free, 64536 go out.
    FlushBuffer(info, sizeof EncoderOf(info).Buffer - EncoderOf(info).Destination.free_in_buffer);
}

// Byte order of QImage::Format_RGB32 in memory; libjpeg skips the fourth byte.
constexpr J_COLOR_SPACE Rgb32ColorSpace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

bool StartPicture(TJpegBandEncoder &encoder, int width, int height)
{
    jpeg_compress_struct &info = encoder.Info;
    info.err = encoder.Errors.Init();
    if (setjmp(encoder.Errors.Jump))
        return false;
    jpeg_create_compress(&info);
    info.client_data = &encoder;
    encoder.Destination.init_destination = InitDestination;
    encoder.Destination.empty_output_buffer = EmptyOutputBuffer;
    encoder.Destination.term_destination = TermDestination;
    // Has to follow jpeg_create_compress, which clears this field, and precede
    // jpeg_start_compress, which calls InitDestination.
    info.dest = &encoder.Destination;
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = Rgb32ColorSpace;
    // Derives the file's colour space from in_color_space, so that is set first; the quality comes
    // after, as the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    return true;
}

bool WriteRows(TJpegBandEncoder &encoder, const unsigned char *bits, qsizetype stride, int rows)
{
    // Armed anew in each helper, because a jump target is valid only until the function that set
    // it returns.
    if (setjmp(encoder.Errors.Jump))
        return false;
    for (int row = 0; row < rows; ++row) {
        JSAMPROW line = const_cast<unsigned char *>(bits + row * stride);
        // The count of rows taken can be ignored: EmptyOutputBuffer returns TRUE or jumps, so
        // libjpeg does not suspend and takes the row.
        jpeg_write_scanlines(&encoder.Info, &line, 1);
    }
    return true;
}

bool FinishPicture(TJpegBandEncoder &encoder)
{
    if (setjmp(encoder.Errors.Jump))
        return false;
    jpeg_finish_compress(&encoder.Info);
    return true;
}

[[noreturn]] void ThrowFileError(const TJpegBandEncoder &encoder, const QString &reason)
{
    throw TMorveltError(QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(encoder.Path), reason));
}

[[noreturn]] void ThrowFileError(const TJpegBandEncoder &encoder)
{
    ThrowFileError(encoder, encoder.File.errorString());
}

// After a failed libjpeg call: the system's reason when writing failed, else the encoder's message.
[[noreturn]] void ThrowFailure(TJpegBandEncoder &encoder)
{
    encoder.Failed = true;
    // libjpeg's message for a failed write lacks the system's reason, so the stored error number
    // goes first.
    if (encoder.WriteError != 0)
        ThrowFileError(encoder, qt_error_string(encoder.WriteError));
    throw TMorveltError(QString::fromLatin1(encoder.Errors.Message));
}

} // namespace

TJpegBandWriter::TJpegBandWriter(const QString &path, int width, int height)
    : Encoder(std::make_unique<TJpegBandEncoder>(path))
{
    // Checked before the file is opened, so a bad size creates nothing on disk.
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide)
        throw TMorveltError(QStringLiteral("a JPEG picture is 1 to %1 pixels a side, not %2 x %3")
                                .arg(MaxSide).arg(width).arg(height));
    if (!Encoder->File.open(QIODevice::WriteOnly))
        ThrowFileError(*Encoder);
    if (!StartPicture(*Encoder, width, height))
        ThrowFailure(*Encoder);
}

TJpegBandWriter::~TJpegBandWriter() = default;

void TJpegBandWriter::WriteBand(const QImage &band)
{
    const jpeg_compress_struct &info = Encoder->Info;
    if (Encoder->Failed)
        throw TMorveltError(QStringLiteral("%1 can take no more rows after a failure").arg(QDir::toNativeSeparators(Encoder->Path)));
    // With 900 of 1000 rows written, a band may have at most 100.
    if (band.width() != int(info.image_width) || band.height() > int(info.image_height - info.next_scanline))
        throw TMorveltError(QStringLiteral("a band of %1 x %2 pixels does not fit the %3 x %4 picture at row %5")
                                .arg(band.width()).arg(band.height())
                                .arg(info.image_width).arg(info.image_height).arg(info.next_scanline));
    // A band already in RGB32 shares its pixels here; only other formats cost a converted copy.
    const QImage rgb32 = band.format() == QImage::Format_RGB32 ? band : band.convertToFormat(QImage::Format_RGB32);
    if (!WriteRows(*Encoder, rgb32.constBits(), rgb32.bytesPerLine(), rgb32.height()))
        ThrowFailure(*Encoder);
}

void TJpegBandWriter::Commit()
{
    const jpeg_compress_struct &info = Encoder->Info;
    if (Encoder->Failed || info.next_scanline != info.image_height)
        throw TMorveltError(QStringLiteral("%1 is not complete: %2 of %3 rows written")
                                .arg(QDir::toNativeSeparators(Encoder->Path)).arg(info.next_scanline).arg(info.image_height));
    // Must come before the file's commit, since it sends the last buffered bytes and the end
    // marker to the file.
    if (!FinishPicture(*Encoder))
        ThrowFailure(*Encoder);
    if (!Encoder->File.commit())
        ThrowFileError(*Encoder);
}
