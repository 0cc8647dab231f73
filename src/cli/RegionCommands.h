#pragma once

#include "cli/CommandLine.h"

// The region commands on FOLDER LEVEL and a region or anchor cell, each in its own file.
extern const TCliCommand EmptyCliCommand;
extern const TCliCommand SaveCliCommand;
extern const TCliCommand EditCliCommand;
extern const TCliCommand ExportCliCommand;
extern const TCliCommand ImportCliCommand;
