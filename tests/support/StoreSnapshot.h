#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <compare>
#include <map>

class TPyramidFixture;

// A cell of a pyramid: level, column, row.
struct TCell {
    int Level = 0;
    int X = 0;
    int Y = 0;
    auto operator<=>(const TCell &) const = default;
};

// Every segment file of a pyramid's level folders, by cell, with its bytes.
using TStore = std::map<TCell, QByteArray>;

TStore ReadStore(const TPyramidFixture &pyramid);
// Every file of the image's history (its steps and head) by path inside the history folder, with its
// bytes: what Undo and Redo must leave alone when they refuse.
std::map<QString, QByteArray> ReadHistory(const QString &imageFolder);
// The cells named by "level:x,y level:x,y ...".
QList<TCell> CellList(const QString &text);
// Writes each cell's own flat colour.
void WriteCells(const TPyramidFixture &pyramid, const QList<TCell> &cells);
// The same for the side × side cells at the top-left of level top and everything under them on the
// levels below it, down to level levels - 1.
void WriteBlock(const TPyramidFixture &pyramid, int top, int side, int levels);

// The store as a move leaves it: the files of region on level (and with withDown the area under it on
// every lower level) shifted by shift, doubled per level down.
TStore Moved(const TStore &before, int level, QRect region, QPoint shift, bool withDown, int levels);

// One line per file, "level:x,y=level:x,y" naming the cell of reference whose bytes it holds ("?" for
// bytes no file of reference had), so a comparison shows which segment went where.
QStringList Describe(const TStore &store, const TStore &reference);
