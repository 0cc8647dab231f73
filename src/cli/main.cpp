// morvelt-cli: the segment-image operations of the editor, from the command line.

#include "cli/CheckCommand.h"
#include "cli/CommandLine.h"
#include "cli/CreateCommand.h"
#include "cli/RegionOperationCommands.h"
#include "platform/MorveltError.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Every command, in the order --help lists them.
const TCliCommand *const Commands[] = {
    &CreateCliCommand,
    &CheckCliCommand,
    &RegenCliCommand,
    &DegenCliCommand,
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
    for (const TCliCommand *command : Commands)
        if (name == QLatin1String(command->Name))
            return command->Run(args.mid(1));
    UsageError(QStringLiteral("unknown command '%1'").arg(name));
}

} // namespace

void UsageError(const QString &message)
{
    std::fprintf(stderr, "morvelt-cli: %s\n\n%s", qPrintable(message), UsageText().constData());
    std::exit(ExitFailure);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return Run(app.arguments().mid(1));
    } catch (const TMorveltError &error) {
        std::fprintf(stderr, "morvelt-cli: %s\n", qPrintable(error.message()));
        return ExitFailure;
    }
}
