// The Name=Value reader of MySQLParams.cfg and Morvelt.ini on any text, and the port taken from it.

#include "platform/IntegerText.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"

#include <QRegularExpression>
#include <QSet>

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
    // Every name of a line with an equals sign is found (an ASCII name also in other case) with the
    // value of the last line of that name: walking the lines backwards, the first one of a name counts.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineBreak);
    QSet<QString> seen;
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const qsizetype equals = line->indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString name = line->left(equals);
        const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 128; });
        if (!list.Contains(name) || (ascii && (!list.Contains(name.toUpper()) || !list.Contains(name.toLower()))))
            std::abort();
        if (!seen.contains(name.toCaseFolded()) && list.Value(name) != line->mid(equals + 1))
            std::abort();
        seen.insert(name.toCaseFolded());
    }
    return 0;
}
