#pragma once

#include <QList>
#include <QString>

// The places the folder picker lists beside its tree, each a click away: Home, the folder of the image
// that is open and its parent (where the images live), the folders Export and Import used last, and the
// recent image folders. Each folder comes once, under its first name; folders that are gone are left out.
struct TPickerPlace {
    QString Name;
    QString Folder;
    bool operator==(const TPickerPlace &) const = default;
};

// The places for the image open in the window (empty for none), read from the settings file of the
// working directory; one that cannot be read gives none of its places.
QList<TPickerPlace> PickerPlaces(const QString &imageFolder);
