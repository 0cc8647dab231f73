#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary working folder holding ExportedRegions/, made current while it lives: what operations
// write beside the program (Save's and Edit's pictures) and read from it (the history bounds of
// Morvelt.ini) stays in it. The folder current before comes back when it goes.
class TWorkingFolder {
public:
    TWorkingFolder();
    ~TWorkingFolder();
    TWorkingFolder(const TWorkingFolder &) = delete;
    TWorkingFolder &operator=(const TWorkingFolder &) = delete;

private:
    QTemporaryDir Dir;
    const QString Previous;
};
