#pragma once

#include <QString>
#include <QStringList>

// The image folders opened last, newest first, in the settings file of the working directory as
// RecentImage1 to RecentImage10.
inline constexpr int RecentImageCount = 10;

// The recent image folders; none when the settings file is missing or unreadable.
QStringList RecentImageFolders();
// Puts folder first among the recent image folders (once: an earlier place of it goes), keeping ten.
void RememberRecentImage(const QString &folder);
