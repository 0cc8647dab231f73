// A catalogue row's columns as the driver may hand them over (NULL, integers, reals, text) through the
// integer field check, and the level row check on what passes.

#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Reads the next value from the input: a kind byte, then the value's bytes.
class TValueReader {
public:
    TValueReader(const uint8_t *data, size_t size) : Data(data), Size(size) {}

    QVariant Next()
    {
        switch (Byte() % 5) {
        case 0:
            return QVariant();
        case 1:
            return QVariant(qlonglong(Bits<int64_t>()));
        case 2:
            return QVariant(Bits<double>());
        case 3:
            return QVariant(Bits<int32_t>());
        default: {
            const size_t length = std::min<size_t>(Byte(), Size - At);
            const QString text = QString::fromUtf8(reinterpret_cast<const char *>(Data + At), qsizetype(length));
            At += length;
            return QVariant(text);
        }
        }
    }

private:
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }

    template <typename T> T Bits()
    {
        unsigned char bytes[sizeof(T)] = {};
        for (unsigned char &byte : bytes)
            byte = Byte();
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

    const uint8_t *Data;
    size_t Size;
    size_t At = 0;
};

// The field's integer, or nothing when the check refused it; a number that passes is the value given.
std::optional<int> FieldValue(const QVariant &value)
{
    try {
        const int number = IntegerFieldValue(QStringLiteral("DivX"), value);
        bool ok = false;
        if (value.typeId() == QMetaType::LongLong && value.toLongLong() != number)
            std::abort();
        if (value.typeId() == QMetaType::Double && value.toDouble(&ok) != double(number))
            std::abort();
        return number;
    } catch (const TMorveltError &error) {
        if (!error.message().startsWith(QLatin1String("Field 'DivX' holds no integer value: ")))
            std::abort();
        // Every integer in range passes.
        if ((value.typeId() == QMetaType::Int) ||
            (value.typeId() == QMetaType::LongLong && value.toLongLong() >= INT32_MIN && value.toLongLong() <= INT32_MAX))
            std::abort();
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TValueReader reader(data, size);
    std::optional<int> fields[5]; // levels so far, Level, DivX, DivY, id
    for (std::optional<int> &field : fields)
        field = FieldValue(reader.Next());
    if (!fields[0] || !fields[1] || !fields[2] || !fields[3])
        return 0;
    const int levelsSoFar = *fields[0], level = *fields[1], divX = *fields[2], divY = *fields[3];
    const bool next = IsNextLevelRow(levelsSoFar, level, divX, divY);
    const bool expected = level == levelsSoFar && level >= 0 && level <= MaxLevelNumber && divX == divY &&
                          qint64(divX) == (qint64(1) << level);
    if (next != expected)
        std::abort();
    return 0;
}
