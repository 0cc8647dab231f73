// morvelt-cli: the segment-image operations of the editor, from the command line.

#include "cli/CheckCommand.h"
#include "cli/CommandHelp.h"
#include "cli/CommandParser.h"
#include "cli/CommandLine.h"
#include "cli/CreateCommand.h"
#include "cli/HistoryCommands.h"
#include "cli/LevelCommands.h"
#include "cli/RegionCommands.h"
#include "cli/MoveCommand.h"
#include "cli/RegionOperationCommands.h"
#include "cli/TileCommands.h"
#include "cli/VerifyCommand.h"
#include "platform/MorveltError.h"

#include <QCoreApplication>
#include <QUnhandledException>

#include <cstdio>
#include <exception>
#include <new>

namespace {

// Every command, in the order the help lists them.
const TCliCommand *const Commands[] = {
    &CreateCliCommand,
    &CheckCliCommand,
    &VerifyCliCommand,
    &AddLevelCliCommand,
    &RemoveLevelCliCommand,
    &EmptyCliCommand,
    &SaveCliCommand,
    &EditCliCommand,
    &ExportCliCommand,
    &ImportCliCommand,
    &MoveCliCommand,
    &RegenCliCommand,
    &DegenCliCommand,
    &PublishCliCommand,
    &HistoryCliCommand,
    &UndoCliCommand,
    &RedoCliCommand,
};

// Feeds both the list shown when no command was recognised and the candidates for DidYouMean, so a
// command added to Commands appears in each.
QStringList CommandNames()
{
    QStringList names;
    for (const TCliCommand *command : Commands)
        names << QLatin1String(command->Name);
    return names;
}

// The match is exact and case-sensitive. An unknown name gives nullptr, which the caller must
// test; KnownCommand is the variant that throws instead.
const TCliCommand *CommandNamed(const QString &name)
{
    for (const TCliCommand *command : Commands)
        if (name == QLatin1String(command->Name))
            return command;
    return nullptr;
}

QString UsageText()
{
    QString text = QStringLiteral("Usage:\n");
    for (const TCliCommand *command : Commands)
        text += UsageBlock(*command);
    return text + QStringLiteral(
                      "  morvelt-cli help [COMMAND]\n"
                      "      Lists the commands, or explains one with an example (so does COMMAND --help).\n"
                      "  morvelt-cli --version\n"
                      "\n"
                      "The catalogue connection is read from MySQLParams.cfg in the working directory\n"
                      "(HostName, Port, Database, User_Name, Password).\n"
                      "Exit status 2 for errors and usage mistakes.\n");
}

void Print(FILE *stream, const QString &text)
{
    // The converted bytes are a temporary that lives until this statement ends, so the pointer
    // must not be kept. fputs adds no newline: the text has to bring its own.
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// A usage mistake: its line, then the usage of the command it was made with (when it is known), then
// where the rest of the help is.
int ReportUsageError(const QString &message, const TCliCommand *command)
{
    QString text = QStringLiteral("morvelt-cli: %1\n\n").arg(message);
    if (command)
        text += QStringLiteral("Usage:\n") + UsageBlock(*command) + u'\n';
    else
        text += QStringLiteral("Commands: %1\n").arg(CommandNames().join(QStringLiteral(", ")));
    Print(stderr, text + QLatin1String(MoreHelpLine));
    return ExitFailure;
}

// No return follows the UsageError call, so this relies on it to throw. Run catches the
// TUsageError and prints the usage.
const TCliCommand &KnownCommand(const QString &name)
{
    if (const TCliCommand *command = CommandNamed(name))
        return *command;
    UsageError(QStringLiteral("unknown command '%1'%2").arg(name, DidYouMean(name, CommandNames())));
}

int RunCommand(const TCliCommand &command, const QStringList &args)
{
    const TParsedCommand parsed = ParseCommand(command, args);
    // A wish for help is answered before the form is looked at, so nothing is opened or run.
    if (parsed.HelpWanted) {
        Print(stdout, CommandHelp(command));
        return 0;
    }
    const TCliArguments &arguments = parsed.Arguments;
    if (parsed.Form->RunOnRegion) {
        // A form with RunOnRegion must list the folder, the level and the region or cell first, in
        // that order. The third is found by position because its name varies: move calls it
        // X1,Y1,X2,Y2. The opened level lives until the runner has returned.
        const TOpenedLevel opened(arguments.Text("FOLDER"), arguments.Text("LEVEL"), arguments.Text(parsed.Form->Arguments[2].Name));
        return parsed.Form->RunOnRegion(opened, arguments);
    }
    return parsed.Form->Run(arguments);
}

int Run(const QStringList &args)
{
    // Declared outside the try so that the handler can see how far the run came. It is still null
    // when the name was missing or unknown, and the message then lists all commands; after that it
    // selects the usage of one command.
    const TCliCommand *command = nullptr;
    try {
        if (args.isEmpty())
            UsageError(QStringLiteral("no command given"));
        const QString name = args.first();
        if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
            (name == QLatin1String("help") && args.size() == 1)) {
            Print(stdout, UsageText());
            return 0;
        }
        if (name == QLatin1String("--version")) {
            Print(stdout, QStringLiteral("morvelt-cli %1\n").arg(QLatin1String(MORVELT_VERSION)));
            return 0;
        }
        if (name == QLatin1String("help")) {
            // args still contains the word help, so two entries mean one command name. A single
            // entry was answered above, which is why args[1] exists below.
            if (args.size() > 2)
                UsageError(QStringLiteral("help takes one COMMAND"));
            Print(stdout, CommandHelp(KnownCommand(args[1])));
            return 0;
        }
        command = &KnownCommand(name);
        // mid(1) drops the command's own name, so its parser sees only what follows it.
        return RunCommand(*command, args.mid(1));
    } catch (const TUsageError &error) {
        return ReportUsageError(error.message(), command);
    }
}

} // namespace

namespace {

// The message of the exception being handled.
QString CurrentFailure()
{
    // Throws the current exception again to sort it by type, so this may be called only from
    // within a catch handler; with no exception active, the bare throw would end the program. The
    // handlers run from special to general: std::bad_alloc, for one, derives from std::exception
    // and would never be reached after it.
    try {
        throw;
    } catch (const TMorveltError &error) {
        return error.message();
    } catch (const QUnhandledException &error) {
        // Qt Concurrent passes on an exception of another type from a worker thread wrapped in this one.
        if (error.exception()) {
            try {
                // Throwing the wrapped exception makes it the current one, and the recursive call
                // then sorts it like any other. A std::bad_alloc from a worker thread thus reads
                // "out of memory".
                std::rethrow_exception(error.exception());
            } catch (...) {
                return CurrentFailure();
            }
        }
        // Reached when the wrapper carries no exception to unpack.
        return QStringLiteral("unexpected failure");
    } catch (const std::bad_alloc &) {
        return QStringLiteral("out of memory");
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("unexpected failure");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Every failure ends the same way: its message and exit status 2. A command rolls back what it
    // made while the exception passes, so nothing more is left to do here.
    try {
        // Built inside the try, so a failure here is reported too. The first argument is the
        // program's name, which mid(1) removes: Run gets a list that starts with the command.
        QCoreApplication app(argc, argv);
        return Run(app.arguments().mid(1));
    } catch (...) {
        std::fprintf(stderr, "morvelt-cli: %s\n", qPrintable(CurrentFailure()));
        return ExitFailure;
    }
}
