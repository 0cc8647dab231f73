// The integer text of folder names, ports and command-line numbers, against a reference built on
// std::from_chars.

#include "platform/IntegerText.h"
#include "platform/MorveltError.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Leading blanks, an optional sign, then up to ten decimal digits within the 32-bit range or a hex
// prefix and one to eight hex digits taken as a 32-bit two's-complement value; nothing after them.
std::optional<int> Reference(const std::string &text)
{
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-')
        negative = text[at++] == '-';
    int base = 10;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    } else if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
        base = 16;
        at += 1;
    }
    const std::string digits = text.substr(at);
    if (digits.empty() || digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;
    if (base == 16) {
        if (digits.size() > 8)
            return std::nullopt;
        uint32_t bits = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
        const int64_t value = int32_t(bits);
        return int32_t(uint32_t(negative ? -value : value)); // -(-2^31) wraps to -2^31
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return int(value);
}

std::optional<int> Tried(const QString &text)
{
    try {
        return TextToInt(text);
    } catch (const TMorveltError &error) {
        if (error.message() != QStringLiteral("'%1' is not a valid integer value").arg(text))
            std::abort();
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<int> value = Tried(text);
    // Every character TextToInt takes is ASCII; the reference reads ASCII only.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
    const std::optional<int> expected = ascii ? Reference(text.toStdString()) : std::nullopt;
    if (value != expected)
        std::abort();
    if (value && Tried(QString::number(*value)) != value)
        std::abort();
    return 0;
}
