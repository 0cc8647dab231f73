// A segment file's bytes through the loader and the decoder at every scale, as the view and the
// operations read them: each step either succeeds or fails with a message.

#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A header may declare up to 65535 x 65535 pixels; decoding that costs memory, not correctness, so
// only pictures up to this many pixels are decoded here.
constexpr qint64 DecodedPixelLimit = 4096 * 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TJpegSegment segment;
    try {
        segment.LoadFromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const TMorveltError &) {
        if (!segment.IsEmpty()) // a failed load leaves the object as it was
            std::abort();
        return 0;
    }
    if (segment.Width() < 1 || segment.Height() < 1 || qint64(segment.Width()) * segment.Height() > DecodedPixelLimit)
        return 0;
    for (int denominator : {1, 2, 4, 8}) {
        try {
            const QImage picture = segment.Decode(denominator);
            // A decoded picture is whole: the size the header promises, at that scale.
            if (picture.width() != (segment.Width() + denominator - 1) / denominator ||
                picture.height() != (segment.Height() + denominator - 1) / denominator)
                std::abort();
        } catch (const TMorveltError &) {
        }
    }
    return 0;
}
