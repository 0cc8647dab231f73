#pragma once

#include "cli/CommandLine.h"

#include <QString>

class IImageEditor;

struct TCreateOptions {
    QString Picture;
    QString Folder;
    int Levels = 0; // 0: as many as the picture needs
};

// Builds a new segment image in Options.Folder from any picture Qt can read; returns the level count.
int CreateSegmentImage(IImageEditor &editor, const TCreateOptions &options);

// The smallest level count whose bottom level (256 · 2^(count-1) pixels) covers a side of that length.
int LevelsToCover(int side);

extern const TCliCommand CreateCliCommand;
