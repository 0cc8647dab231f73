#pragma once

#include "cli/CommandLine.h"

// regen and degen: Regen and Degen on a region of one level.
extern const TCliCommand RegenCliCommand;
extern const TCliCommand DegenCliCommand;
