// morvelt-cli: the segment-image operations of the editor, from the command line.

#include "cli/CheckCommand.h"
#include "cli/CliEditor.h"
#include "cli/CreateCommand.h"
#include "platform/IntegerText.h"
#include "platform/MorveltError.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int ExitFailure = 2;

const char Usage[] =
    "Usage:\n"
    "  morvelt-cli create PICTURE FOLDER [--levels N]\n"
    "      Makes a new segment image in FOLDER (new or empty; its last name is the image id) from\n"
    "      PICTURE, any picture Qt can read. N levels (1 to 31); by default the fewest whose bottom\n"
    "      level covers the picture pixel for pixel. A picture larger than the bottom level is scaled\n"
    "      down to fit it.\n"
    "  morvelt-cli check FOLDER\n"
    "      Checks that every segment of the image in FOLDER has its parent segment.\n"
    "      Exit status 0 when the image is well formed, 1 when a parent is missing.\n"
    "  morvelt-cli --help\n"
    "\n"
    "The catalogue connection is read from MySQLParams.cfg in the working directory\n"
    "(HostName, Port, Database, User_Name, Password).\n"
    "Exit status 2 for errors and usage mistakes.\n";

[[noreturn]] void UsageError(const QString &message)
{
    std::fprintf(stderr, "morvelt-cli: %s\n\n%s", qPrintable(message), Usage);
    std::exit(ExitFailure);
}

TCreateOptions ParseCreate(QStringList args)
{
    TCreateOptions options;
    const qsizetype levelsAt = args.indexOf(QStringLiteral("--levels"));
    if (levelsAt >= 0) {
        if (levelsAt + 1 >= args.size())
            UsageError(QStringLiteral("--levels needs a number"));
        options.Levels = TextToInt(args[levelsAt + 1]);
        if (options.Levels < 1 || options.Levels > 31)
            UsageError(QStringLiteral("--levels must be between 1 and 31"));
        args.remove(levelsAt, 2);
    }
    if (args.size() != 2)
        UsageError(QStringLiteral("create needs PICTURE and FOLDER"));
    options.Picture = args[0];
    options.Folder = args[1];
    return options;
}

int Run(const QStringList &args)
{
    if (args.isEmpty())
        UsageError(QStringLiteral("no command given"));
    const QString command = args.first();
    const QStringList rest = args.mid(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (command == QLatin1String("create")) {
        const TCreateOptions options = ParseCreate(rest);
        TCliEditor editor;
        const int levels = CreateSegmentImage(editor, options);
        std::printf("Created a segment image of %d levels in %s\n", levels, qPrintable(options.Folder));
        return 0;
    }
    if (command == QLatin1String("check")) {
        if (rest.size() != 1)
            UsageError(QStringLiteral("check needs FOLDER"));
        TCliEditor editor;
        return CheckSegmentImage(editor, rest.first()) ? 0 : 1;
    }
    UsageError(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace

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
