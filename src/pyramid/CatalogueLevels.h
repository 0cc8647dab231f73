#pragma once

#include <QSqlDatabase>
#include <QString>

#include <vector>

// One catalogue row of an image's level, as DetailedPictures_Levels holds it.
struct TCatalogueLevel {
    int Id = 0;
    int Level = 0;
    int DivX = 0;
    int DivY = 0;
};

// The level rows of image imageId, in the order level, id.
std::vector<TCatalogueLevel> ReadCatalogueLevels(QSqlDatabase connection, int imageId);

// What keeps rows (in the order level, id) from numbering the levels 0, 1, 2, ... each once: "level 3 is
// missing", "level 2 is listed twice", "level 31 is not a level from 0 to 30"; empty when nothing does.
QString LevelNumberingFault(const std::vector<TCatalogueLevel> &rows);

// The refusal of an image whose rows do not number its levels 0, 1, 2, ... each once, as every command
// that opens it gives it: "unsupported image: image 1003 has levels 0, 1, 2, 4: level 3 is missing";
// empty when they do.
QString UnsupportedImageMessage(int imageId, const std::vector<TCatalogueLevel> &rows);

// The levels rows name, for messages: "no levels", "level 0", "levels 0–5", or each number when they
// are not 0, 1, 2, ... each once ("levels 0, 1, 2, 4").
QString LevelsText(const std::vector<TCatalogueLevel> &rows);
