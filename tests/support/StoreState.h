#pragma once

#include <QMap>
#include <QString>

// What an image is made of, for comparing before and after a change: every file and folder under the
// image folder (its history, .morvelt/, left out) by relative path, a file as the md5 of its bytes, a
// folder as "folder"; and the image's catalogue rows as "row <level>" = "id DivX DivY width height".
QMap<QString, QString> StoreState(const QString &imageFolder, int imageId);
