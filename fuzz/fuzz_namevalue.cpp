// The Name=Value reader of MySQLParams.cfg and Morvelt.ini on any text, and the port taken from it.

#include "platform/IntegerText.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const TNameValueList list = TNameValueList::FromText(text);
    for (const char *name : {"HostName", "Port", "Database", "User_Name", "Password", "StartImage"})
        list.Value(QLatin1String(name));
    try {
        TextToInt(list.Value(QStringLiteral("Port")));
    } catch (const TMorveltError &) {
    }
    // Every name of a line with an equals sign is found (an ASCII name also in other case), with the
    // value of its last line.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineBreak);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype equals = lines[i].indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString name = lines[i].left(equals);
        const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 128; });
        if (!list.Contains(name) || (ascii && (!list.Contains(name.toUpper()) || !list.Contains(name.toLower()))))
            std::abort();
        QString last;
        for (qsizetype j = i; j < lines.size(); ++j)
            if (lines[j].indexOf(QLatin1Char('=')) >= 0 &&
                lines[j].left(lines[j].indexOf(QLatin1Char('='))).toCaseFolded() == name.toCaseFolded())
                last = lines[j].mid(lines[j].indexOf(QLatin1Char('=')) + 1);
        if (list.Value(name) != last)
            std::abort();
    }
    return 0;
}
