#pragma once

#include "cli/CommandLine.h"

#include <QString>

class IImageEditor;

// Opens the image of folder and checks that every segment has a parent; prints the outcome.
// Returns true when the image is well formed.
bool CheckSegmentImage(IImageEditor &editor, const QString &folder);

extern const TCliCommand CheckCliCommand;
