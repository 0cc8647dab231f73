/*
 * Parses Name=Value text into a hash and rewrites single lines of such files. Reading runs from
 * LoadFromFile through FromText, which folds the case of each name; both lookups fold the asked
 * name the same way. WriteNameValueLine works on the lines themselves and not on the hash, so the
 * other lines keep their order and spelling.
 */
#include "platform/NameValueFile.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

TNameValueList TNameValueList::LoadFromFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw TMorveltError(QStringLiteral("Cannot open file \"%1\". No such file")
                                .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    return FromText(QString::fromUtf8(FileSystem::ReadWholeFile(path)));
}

TNameValueList TNameValueList::FromText(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    TNameValueList list;
    for (const QString &line : text.split(lineBreak)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // Inserting again replaces the earlier value, and a=b=c gives the name a with the value
        // b=c.
        list.Values.insert(line.left(equals).toCaseFolded(), line.mid(equals + 1));
    }
    return list;
}

QString TNameValueList::Value(const QString &name) const
{
    return Values.value(name.toCaseFolded());
}

bool TNameValueList::Contains(const QString &name) const
{
    return Values.contains(name.toCaseFolded());
}

void WriteNameValueLine(const QString &path, const QString &name, const QString &value)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QString line = name + QLatin1Char('=') + value;
    QStringList lines;
    bool written = false;
    // Empty lines are dropped, or the CR LF that ends the file would add one with every write.
    if (QFileInfo(path).isFile())
        for (const QString &old : QString::fromUtf8(FileSystem::ReadWholeFile(path)).split(lineBreak, Qt::SkipEmptyParts)) {
            const qsizetype equals = old.indexOf(QLatin1Char('='));
            const bool named = equals >= 0 && old.left(equals).toCaseFolded() == name.toCaseFolded();
            if (!named) {
                lines.append(old);
            } else if (!written) {
                // The first line of the name gives its place; later ones are left out.
                lines.append(line);
                written = true;
            }
        }
    if (!written)
        lines.append(line);
    FileSystem::WriteFileAtomically(path, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}
