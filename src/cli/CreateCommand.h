/*
 * Declares the create command's entry for use by other files.
 */
#pragma once

#include "cli/CommandLine.h"

extern const TCliCommand CreateCliCommand;
