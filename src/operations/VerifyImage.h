#pragma once

#include "pyramid/CatalogueLevels.h"

#include <QPoint>
#include <QString>

#include <vector>

class IImageEditor;

// One thing verify found: where (level and cell, or -1 for the image as a whole), the file or folder
// concerned, its kind (a row of the summary) and what is wrong.
struct TVerifyFinding {
    enum TKind {
        Undecodable,
        WrongSize,
        NotASegment,
        BothSpellings,
        KilledWrite,
        OutsideTheGrid,
        RowWithoutFolder,
        FolderWithoutRow,
        TwoRowsForALevel,
        MissingLevel,
        UnsupportedImage,
        UnsupportedRow,
        WithoutParent,
        UnlikeItsChildren,
        DamagedRecord,
    };
    TKind Kind;
    int Level = -1;
    QPoint Cell{-1, -1};
    QString File;
    QString What;
};
// The summary's name of a kind.
QString KindName(TVerifyFinding::TKind kind);
inline constexpr int VerifyKindCount = TVerifyFinding::DamagedRecord + 1;

struct TVerifyOptions {
    // Also compose every parent whose four children exist and compare it with its file.
    bool Parents = false;
    // Remove the temporary files that killed changes left in the level folders (nothing else), under the
    // image's lock: refused with the lock's message while another editor changes the image.
    bool Clean = false;
};

struct TVerifyReport {
    int Levels = 0;
    qint64 Segments = 0;
    qint64 ParentsCompared = 0;
    // Lowest PSNR of the parents compared, in dB; infinite when none differed at all.
    double LowestPsnr = 0;
    // Pending work, which is no finding: the segments that wait for Regen changed, as Check counts and
    // names them ("12 segments wait for Regen changed"); empty when none waits.
    QString Waiting;
    // The damage found, in the order level, row, column; image-wide findings first.
    std::vector<TVerifyFinding> Findings;
};

// A parent whose picture lies further than this from the composition of its children differs. Parents
// that Regen composed afresh differ from it only by their own JPEG encoding (37.6 dB the lowest on a
// six-level pyramid of a photograph), those that create made from the whole picture by a little more
// (32.0 dB); another picture in a parent's place lies far below.
inline constexpr double ParentPsnrThreshold = 25.0;

// Checks the whole image of folder against its catalogue rows, on every core with the editor's progress
// display: every segment decoded in full (damage is an error, as in the view), pictures of 256 × 256,
// entries of level folders that are no segment (other names, both spellings of one cell, temporary files
// of killed writes), catalogue rows without folder, L<id> folders without row, two rows for one level,
// a level without row below the deepest one (and the refusal every other command gives such an image:
// "unsupported image: ..."), every segment without parent; with Parents, the parents
// unlike their children, each segment decoded once for both. It also counts the segments waiting for
// Regen changed. Fails when the folder is missing,
// when the catalogue has no row for the image ("no levels found"), when the catalogue or a folder
// cannot be read, and with Clean while another editor holds the image's lock.
TVerifyReport VerifyImage(IImageEditor &editor, const QString &folder, const TVerifyOptions &options);

// A catalogue row of the image, as verify reads it.
using TVerifyRow = TCatalogueLevel;
// VerifyImage against the catalogue rows given, in the order level, id.
TVerifyReport VerifyImageAgainst(IImageEditor &editor, const QString &folder, const std::vector<TVerifyRow> &rows,
                                 const TVerifyOptions &options);
