#pragma once

#include "cli/CommandLine.h"

// add-level and remove-level: New and Del of the window, on the image's bottom level.
extern const TCliCommand AddLevelCliCommand;
extern const TCliCommand RemoveLevelCliCommand;
