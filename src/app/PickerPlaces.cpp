/*
 * Gathers candidate folders in a fixed order through one lambda, which drops those that are empty,
 * gone or already listed. The settings file is read again on every call, so the list follows the
 * latest export, import and opened image.
 */
#include "app/PickerPlaces.h"

#include "app/MainWindow.h"
#include "app/RecentImages.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString Cleaned(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The settings file's value of key; empty when it has none or cannot be read.
QString Setting(const QString &key)
{
    try {
        return QFileInfo(SettingsFileName).isFile() ? TNameValueList::LoadFromFile(SettingsFileName).Value(key) : QString();
    } catch (const TMorveltError &) {
        return {};
    }
}

} // namespace

QList<TPickerPlace> PickerPlaces(const QString &imageFolder)
{
    QList<TPickerPlace> places;
    const auto add = [&](const QString &name, const QString &folder) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            return;
        const QString cleaned = Cleaned(folder);
        // The first name wins, so the order of the add calls decides the label: an open image that
        // is also a recent one stays "Open image".
        for (const TPickerPlace &place : places)
            if (place.Folder == cleaned)
                return;
        places.append({name, cleaned});
    };
    add(QStringLiteral("Home"), QDir::homePath());
    if (!imageFolder.isEmpty()) {
        add(QStringLiteral("Open image"), imageFolder);
        // Cleaning comes first because path() of "/data/7/" is "/data/7", while that of "/data/7"
        // is the parent, "/data".
        add(QStringLiteral("Images"), QFileInfo(Cleaned(imageFolder)).path());
    }
    add(QStringLiteral("Last export"), Setting(LastExportFolderKey));
    add(QStringLiteral("Last import"), Setting(LastImportFolderKey));
    for (const QString &folder : RecentImageFolders())
        add(QFileInfo(Cleaned(folder)).fileName(), folder);
    return places;
}
