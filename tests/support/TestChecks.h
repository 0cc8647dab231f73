#pragma once

#include <QColor>
#include <QString>

#include <functional>

// The message of the error an action raised; empty when it ran through.
QString ErrorMessageOf(const std::function<void()> &action);
// The same, with the process's file-size limit at limitBytes while the action runs: the system then
// refuses writes beyond it as it would on a full disk ("File too large"). The limit's signal is ignored
// meanwhile, so the write call returns the error.
QString ErrorMessageUnderFileSizeLimit(qint64 limitBytes, const std::function<void()> &action);

// Whether every channel of a decoded pixel lies within tolerance of the expected colour (JPEG moves
// flat colours by a few steps).
bool NearColour(QRgb actual, QColor expected, int tolerance = 8);

class TImageLevel;
// What is wrong with a cell an operation wrote: its grid slot should hold no object (no bytes kept; a
// later use reads the file), and drawing the level there should show the picture of file. Empty when
// both hold.
QString WrittenCellFault(TImageLevel &level, int x, int y, const QString &file);
