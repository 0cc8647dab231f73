#pragma once

#include "cli/CommandLine.h"

// morvelt-cli publish, and create --from-tiles DIR FOLDER [--layout L] (a form of create).
extern const TCliCommand PublishCliCommand;
int RunCreateFromTiles(const TCliArguments &args);
// --layout, with its choices, and its default (or none).
TCliArgument LayoutOption(const char *help, const char *defaultLayout);
