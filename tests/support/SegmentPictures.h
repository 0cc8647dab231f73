#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>

class QTemporaryDir;

#include <array>
#include <functional>

// Looking at written segments independently of the code under test (Qt's own JPEG reader), and
// making segments that show how they were rebuilt.

// The picture of a JPEG file as Qt reads it (32-bit RGB); null when it cannot be read.
QImage ReadPicture(const QString &path);
// The mean colour of a rectangle of picture.
QColor MeanColour(const QImage &picture, QRect area);
// The mean colours of the four quarters of a picture, top-left, top-right, bottom-right, bottom-left,
// each taken away from its edges.
std::array<QColor, 4> QuarterColours(const QImage &picture);
bool Near(QColor a, QColor b, int tolerance);

// A JPEG of four flat quarters: top-left, top-right, bottom-right, bottom-left.
QByteArray QuarteredJpeg(const std::array<QColor, 4> &quarters, int size = 256);
// A JPEG of any picture, as Qt writes it.
QByteArray JpegOf(const QImage &picture, int quality = 95);

// A 256 × 256 piece of the demo photograph, number n of a walk across it.
QImage PhotographTile(int n);
inline const QString PhotographPath = QStringLiteral("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg");

// Peak signal-to-noise ratio of b against a (same size), over the three colour channels, in dB.
double Psnr(const QImage &a, const QImage &b);

// Writes the flat segment of each cell given as (level, number), number being row · division + column:
// short lists of cells across levels for test tables.
class TPyramidFixture;
void WriteNumberedSegments(const TPyramidFixture &fixture, const QList<QPoint> &cells);

// The tables of an operation on a selection that must change nothing: columns levels, files (as
// WriteNumberedSegments takes them), level and selection (a left edge of -1: none).
void AddUnchangedStoreColumns();
// One row of such a table: the files written, the image opened with the selection on the level and
// operation run on it; the image folder must hold the same files with the same bytes afterwards.
class IImageEditor;
class TImageLevel;
void CheckStoreUnchanged(IImageEditor &editor, int imageId, const std::function<void(TImageLevel &)> &operation);

// The error the segment loader raises for a file; empty when the file loads.
QString LoadError(const QString &path);

// Every file under folder, by path relative to it, with its bytes; the image history (.morvelt/) left out.
QMap<QString, QByteArray> FolderSnapshot(const QString &folder);

// A stand-in paint program in dir, for Edit: it saves a flat picture of 512 × 512 pixels over the one it
// is given. Returns the program's path.
QString SavingPaintProgram(const QTemporaryDir &dir);
