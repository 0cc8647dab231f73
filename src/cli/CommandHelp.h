#pragma once

#include "cli/CommandTable.h"

#include <QString>
#include <QStringList>

// The texts made from a command's declaration.

// "morvelt-cli regen FOLDER LEVEL REGION": one form as the usage shows it.
QString Synopsis(const TCliCommand &command, const TCliForm &form);
// Every form's synopsis and what it does, as the list of commands shows them.
QString UsageBlock(const TCliCommand &command);
// help COMMAND: the usage block, each argument with its help and default, and the example.
QString CommandHelp(const TCliCommand &command);
// The count mistake of a form: "publish needs FOLDER and OUT", "regen needs FOLDER LEVEL REGION",
// "create --from-tiles needs DIR and FOLDER", "regen needs FOLDER changed".
QString NeedsText(const TCliCommand &command, const TCliForm &form);

// The name among names nearest to a mistyped one: the only name that contains it (three letters or
// more), else the one with the fewest letters changed, added or dropped (at most two); empty when
// none is.
QString NearestName(const QString &typed, const QStringList &names);
// " (did you mean NAME?)", or empty when no name is near.
QString DidYouMean(const QString &typed, const QStringList &names);

// The line after a usage mistake that points at the rest of the help.
inline constexpr char MoreHelpLine[] = "morvelt-cli help lists every command; morvelt-cli help COMMAND explains one.\n";
