#pragma once

#include <QString>

// Integer value of a text: leading blanks skipped, an optional sign, then decimal digits within the
// 32-bit signed range, or a hexadecimal prefix ($, x, X, 0x or 0X) with up to eight hex digits taken
// as a 32-bit two's-complement value. Nothing may follow. Otherwise fails with
// "'<text>' is not a valid integer value".
int TextToInt(const QString &text);
