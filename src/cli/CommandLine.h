#pragma once

#include "cli/CliEditor.h"
#include "cli/CommandTable.h"
#include "pyramid/SegmentImage.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

// Exit status of errors and usage mistakes (0 and 1 are answers, as check gives them).
constexpr int ExitFailure = 2;

// A usage mistake, thrown up to the command's dispatch (so that an open change ends and frees the image's
// lock the normal way), which prints the message and the command's usage on standard error and exits
// with status 2.
class TUsageError : public std::exception {
public:
    explicit TUsageError(QString message) : Message(std::move(message)) {}
    const QString &message() const noexcept { return Message; }
    const char *what() const noexcept override { return "usage mistake"; }

private:
    QString Message;
};
[[noreturn]] void UsageError(const QString &message);

// Says once, on standard error, that the last change of the image was interrupted (see
// InterruptedChangeNotice).
void ReportInterruptedChange(TSegmentImage &image);

// The image of FOLDER with its levels, the interrupted change reported. A folder that does not exist
// holds no image, whatever the catalogue says: "no image folder FOLDER" (a change would make it).
std::unique_ptr<TSegmentImage> OpenImage(TCliEditor &editor, const QString &folder);
// The same, also when the catalogue has no rows left for the image (Undo or remove-level took its last
// level away).
std::unique_ptr<TSegmentImage> OpenImageAllowingNoLevels(TCliEditor &editor, const QString &folder);

// FOLDER LEVEL of the region commands: the image opened with the catalogue of MySQLParams.cfg, and
// the level it has with that number (a level it does not have is a usage mistake).
class TOpenedLevel {
public:
    TOpenedLevel(const QString &folder, const QString &levelText);
    // The same, with REGION selected on the level (see SelectRegion).
    TOpenedLevel(const QString &folder, const QString &levelText, const QString &regionText);

    TCliEditor Editor;
    std::unique_ptr<TSegmentImage> Image;
    TImageLevel *Level = nullptr;
};

// REGION: "X1,Y1,X2,Y2" (inclusive cells, X1 <= X2 and Y1 <= Y2, all inside the level's grid) or "all"
// (the whole level); selects it on the level. Anything else is a usage mistake.
void SelectRegion(TImageLevel &level, const QString &regionText);

// "X,Y": a pair of integers. Whether the cell must lie in a grid is the caller's rule.
QPoint ParseCell(const QString &text, const QString &what);
