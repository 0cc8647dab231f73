// morvelt-cli: the segment-image operations of the editor, from the command line.

#include "cli/CheckCommand.h"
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

// Every command, in the order --help lists them.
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

QByteArray UsageText()
{
    QByteArray text = "Usage:\n";
    for (const TCliCommand *command : Commands)
        text += command->Usage;
    text += "  morvelt-cli --help\n"
            "\n"
            "The catalogue connection is read from MySQLParams.cfg in the working directory\n"
            "(HostName, Port, Database, User_Name, Password).\n"
            "Exit status 2 for errors and usage mistakes.\n";
    return text;
}

int Run(const QStringList &args)
{
    if (args.isEmpty())
        UsageError(QStringLiteral("no command given"));
    const QString name = args.first();
    if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
        std::fputs(UsageText().constData(), stdout);
        return 0;
    }
    for (const TCliCommand *command : Commands) {
        if (name != QLatin1String(command->Name))
            continue;
        const QStringList operands = args.mid(1);
        if (command->Operands && operands.size() != QString::fromLatin1(command->Operands).split(u' ').size())
            UsageError(QStringLiteral("%1 needs %2").arg(name, QLatin1String(command->Operands)));
        if (command->RunOnRegion) {
            const TOpenedLevel opened(operands[0], operands[1], operands[2]);
            return command->RunOnRegion(opened, operands.mid(3));
        }
        return command->Run(operands);
    }
    UsageError(QStringLiteral("unknown command '%1'").arg(name));
}

} // namespace

namespace {

// The message of the exception being handled.
QString CurrentFailure()
{
    try {
        throw;
    } catch (const TMorveltError &error) {
        return error.message();
    } catch (const QUnhandledException &error) {
        // Qt Concurrent passes on an exception of another type from a worker thread wrapped in this one.
        if (error.exception()) {
            try {
                std::rethrow_exception(error.exception());
            } catch (...) {
                return CurrentFailure();
            }
        }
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
        QCoreApplication app(argc, argv);
        return Run(app.arguments().mid(1));
    } catch (const TUsageError &error) {
        std::fprintf(stderr, "morvelt-cli: %s\n\n%s", qPrintable(error.message()), UsageText().constData());
        return ExitFailure;
    } catch (...) {
        std::fprintf(stderr, "morvelt-cli: %s\n", qPrintable(CurrentFailure()));
        return ExitFailure;
    }
}
