#pragma once

#include "cli/CommandLine.h"

// verify: the thorough check of a whole image, with a summary and one line per finding.
extern const TCliCommand VerifyCliCommand;
