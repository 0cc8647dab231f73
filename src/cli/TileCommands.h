#pragma once

#include "cli/CommandLine.h"

#include <QStringList>

// morvelt-cli publish, and create --from-tiles (the rest of create's arguments: DIR FOLDER [--layout L]).
extern const TCliCommand PublishCliCommand;
int RunCreateFromTiles(QStringList args);
