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

void WriteSingleNameValueLine(const QString &path, const QString &name, const QString &value)
{
    FileSystem::WriteFileAtomically(path, (name + QLatin1Char('=') + value + QStringLiteral("\r\n")).toUtf8());
}

void SetNameValueLine(const QString &path, const QString &name, const QString &value)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QString text = QFileInfo(path).isFile() ? QString::fromUtf8(FileSystem::ReadWholeFile(path)) : QString();
    QString kept;
    for (const QString &line : text.split(lineBreak, Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).toCaseFolded() != name.toCaseFolded())
            kept += line + QStringLiteral("\r\n");
    }
    FileSystem::WriteFileAtomically(path, (kept + name + QLatin1Char('=') + value + QStringLiteral("\r\n")).toUtf8());
}
