/*
 * Keeps the recent list as numbered lines of the settings file, slot 1 being the newest.
 * Remembering a folder reads the whole list, reorders it in memory and writes the slots back one
 * line at a time.
 */
#include "app/RecentImages.h"

#include "app/MainWindow.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString RecentImageKey(int index)
{
    return QStringLiteral("RecentImage%1").arg(index + 1);
}

// One folder written in two ways (a trailing slash, a relative path) is one recent image.
QString SameFolder(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

} // namespace

QStringList RecentImageFolders()
{
    if (!QFileInfo(SettingsFileName).isFile())
        return {};
    try {
        const TNameValueList settings = TNameValueList::LoadFromFile(SettingsFileName);
        QStringList folders;
        for (int i = 0; i < RecentImageCount; ++i) {
            const QString folder = settings.Value(RecentImageKey(i));
            // Empty slots are skipped, so a gap in the file closes up at the next write.
            if (!folder.isEmpty())
                folders.append(folder);
        }
        return folders;
    } catch (const TMorveltError &) {
        return {};
    }
}

void RememberRecentImage(const QString &folder)
{
    QStringList folders = RecentImageFolders();
    // Removing before prepending keeps the folder single: A, B, C becomes B, A, C when B is
    // opened. With ten others stored, the oldest moves to index 10 and is not written.
    folders.removeIf([&](const QString &known) { return SameFolder(known) == SameFolder(folder); });
    folders.prepend(folder);
    for (int i = 0; i < RecentImageCount && i < folders.size(); ++i)
        WriteNameValueLine(SettingsFileName, RecentImageKey(i), folders[i]);
}
