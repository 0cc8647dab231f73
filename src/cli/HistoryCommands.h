#pragma once

#include "cli/CommandLine.h"

// The image's history: listing and clearing it, Undo and Redo.
extern const TCliCommand HistoryCliCommand;
extern const TCliCommand UndoCliCommand;
extern const TCliCommand RedoCliCommand;
