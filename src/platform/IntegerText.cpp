/*
 * Turns a text into a 32-bit integer in one pass from left to right: Parse gives no value as soon
 * as something does not fit, and TextToInt turns that into the exception.
 */
#include "platform/IntegerText.h"

#include "platform/MorveltError.h"

#include <optional>

namespace {

std::optional<int> Parse(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    const qsizetype digitsStart = i;
    quint64 value = 0;
    for (; i < n; ++i) {
        const int digit = hex ? QChar(text[i]).toLatin1() : -1;
        int v;
        if (text[i] >= u'0' && text[i] <= u'9')
            v = text[i].unicode() - u'0';
        else if (hex && digit >= 'a' && digit <= 'f')
            v = digit - 'a' + 10;
        else if (hex && digit >= 'A' && digit <= 'F')
            v = digit - 'A' + 10;
        else
            return std::nullopt; // anything but a digit, trailing blanks included
        value = value * (hex ? 16 : 10) + quint64(v);
        // 2147483648 passes here because it is valid after a minus sign; without one, the check
        // after the loop rejects it. Stopping at once keeps value far below the 64-bit limit
        // however long the text is. The ninth hex digit fails, leading zeros included.
        if (hex ? i - digitsStart >= 8 : value > 2147483648ULL)
            return std::nullopt;
    }
    // Reached with an empty text, a lone sign or a bare prefix such as 0x.
    if (i == digitsStart)
        return std::nullopt;

    if (hex) {
        // $FFFFFFFF gives -1, and -$FFFFFFFF gives 1.
        const auto bits = qint32(quint32(value));
        return negative ? int(-qint64(bits)) : bits;
    }
    if (!negative && value > 2147483647ULL)
        return std::nullopt;
    return negative ? int(-qint64(value)) : int(value);
}

} // namespace

int TextToInt(const QString &text)
{
    if (const std::optional<int> value = Parse(text))
        return *value;
    throw TMorveltError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
