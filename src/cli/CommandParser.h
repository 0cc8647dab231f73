#pragma once

#include "cli/CommandTable.h"

#include <QStringList>

// A command's arguments read against its declaration.
struct TParsedCommand {
    const TCliForm *Form = nullptr; // null when HelpWanted
    TCliArguments Arguments;
    bool HelpWanted = false;        // --help or -h was given
};

// Picks the form of command that args (the arguments after the command's name) call and checks them
// against it: options it does not have, the count of positionals, numbers outside their range, values
// that are not one of the choices; each is a usage mistake saying so.
TParsedCommand ParseCommand(const TCliCommand &command, const QStringList &args);
