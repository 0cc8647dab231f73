/*
 * Reads a command's arguments against the forms it declares. ParseCommand gives Qt's parser the
 * options of all the forms together, because the form is known only after parsing; PickForm then
 * chooses one, and options that belong only to other forms are refused. Last, the chosen form's
 * arguments are walked in order to fill TCliArguments with positionals, option values and
 * defaults. Mistakes leave through UsageError, so a returned result has passed the checks or asks
 * for help.
 */
#include "cli/CommandParser.h"

#include "cli/CommandHelp.h"
#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace {

// Every option of the command's forms, by name (the first declaration of a name counts).
std::map<QString, const TCliArgument *> OptionsOf(const TCliCommand &command)
{
    // The values point into command.Forms, so the map must not outlive the command.
    std::map<QString, const TCliArgument *> options;
    for (const TCliForm &form : command.Forms)
        for (const TCliArgument &argument : form.Arguments)
            if (argument.IsOption())
                options.emplace(QLatin1String(argument.Name), &argument);
    return options;
}

QString Dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

[[noreturn]] void UnknownOption(const TCliCommand &command, const QString &name,
                                const std::map<QString, const TCliArgument *> &options)
{
    // A region or cell such as "-1,0" reaches the parser as an option named "1,0"; the leading
    // digit tells it from a mistyped option name.
    if (!name.isEmpty() && name[0].isDigit())
        UsageError(QStringLiteral("-%1 is negative: levels, cells and regions count from 0").arg(name));
    QStringList known;
    for (const auto &[optionName, option] : options)
        known << optionName;
    const QString nearest = NearestName(name, known);
    UsageError(QStringLiteral("%1 does not take %2%3")
                   .arg(QLatin1String(command.Name), Dashed(name),
                        nearest.isEmpty() ? QString() : QStringLiteral(" (did you mean --%1?)").arg(nearest)));
}

// Whether form is the one the parsed positionals and options call for by its Word or Required option.
bool Picks(const TCliForm &form, const QCommandLineParser &parser)
{
    // The index at moves on only past positionals, so a Word is compared with the word in its own
    // place: in "regen FOLDER changed" FOLDER takes index 0 and changed is looked for at index 1.
    const QStringList positionals = parser.positionalArguments();
    qsizetype at = 0;
    for (const TCliArgument &argument : form.Arguments) {
        if (argument.Kind == TCliArgument::TKind::Word &&
            (at < positionals.size() && positionals[at] == QLatin1String(argument.Name)))
            return true;
        if (argument.Required && parser.isSet(QLatin1String(argument.Name)))
            return true;
        if (argument.IsPositional())
            ++at;
    }
    return false;
}

// Tells whether a form has to be asked for by a Word or a Required option; PickForm uses a form
// without either as the fallback.
bool HasPicker(const TCliForm &form)
{
    return std::any_of(form.Arguments.begin(), form.Arguments.end(),
                       [](const TCliArgument &a) { return a.Kind == TCliArgument::TKind::Word || a.Required; });
}

// Forms that a word or option asks for go first, in declaration order, so a plain form declared
// before them cannot hide them. Next comes the first plain form, and if there is none the first
// form, whose count check then reports what is needed. The command must have at least one form.
const TCliForm &PickForm(const TCliCommand &command, const QCommandLineParser &parser)
{
    for (const TCliForm &form : command.Forms)
        if (HasPicker(form) && Picks(form, parser))
            return form;
    for (const TCliForm &form : command.Forms)
        if (!HasPicker(form))
            return form;
    return command.Forms.front();
}

// The value of an option, checked against its range or choices.
QString CheckedValue(const TCliArgument &option, const QString &value)
{
    const QString dashed = QStringLiteral("--") + QLatin1String(option.Name);
    // Max above 0 is what marks a number option; with Max at 0 the range is not checked.
    if (option.Max > 0) {
        // toLongLong alone would also take " 5" or "+5", so the pattern admits just digits with an
        // optional minus. The fits flag catches numbers too long for 64 bits.
        static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
        bool fits = false;
        const qint64 n = value.toLongLong(&fits);
        if (!wholeNumber.match(value).hasMatch() || !fits || n < option.Min || n > option.Max)
            UsageError(QStringLiteral("%1 must be a whole number from %2 to %3, not '%4'").arg(dashed).arg(option.Min).arg(option.Max).arg(value));
    }
    const QStringList choices = option.Choices();
    if (!choices.isEmpty() && !choices.contains(value)) {
        // Choices gives either nothing or at least two entries, so there is a last one to set
        // apart: "xyz|tms|dzi" is listed as "xyz, tms or dzi".
        QString listed = choices.mid(0, choices.size() - 1).join(QStringLiteral(", "));
        listed += QStringLiteral(" or ") + choices.last();
        UsageError(QStringLiteral("unknown %1 '%2' (%3)").arg(QLatin1String(option.Name), value, listed));
    }
    return value;
}

} // namespace

TParsedCommand ParseCommand(const TCliCommand &command, const QStringList &args)
{
    const std::map<QString, const TCliArgument *> options = OptionsOf(command);
    QCommandLineParser parser;
    // "-1,0" is one word (an unknown option), not the letters 1, comma and 0.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Declared so that parse accepts it; parse, unlike process, does not act on help itself but
    // leaves it to the check below.
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    for (const auto &[name, option] : options)
        parser.addOption(option->Kind == TCliArgument::TKind::Flag
                             ? QCommandLineOption(name)
                             : QCommandLineOption(name, QString(), QLatin1String(option->Value)));

    // An option that takes a value, last: the parser's own message would be "Missing value after".
    if (!args.isEmpty() && args.last().startsWith(QLatin1String("--"))) {
        // The name is looked up whole, so "--levels" at the end is caught here, while "--levels=3"
        // is not found and goes on to the parser.
        const auto option = options.find(args.last().mid(2));
        if (option != options.end() && option->second->Kind == TCliArgument::TKind::Option)
            UsageError(QStringLiteral("%1 needs %2").arg(args.last(), QLatin1String(option->second->Value)));
    }
    // The parser takes the first entry of the list for the program's name and skips it, so the
    // command's name is put there.
    if (!parser.parse(QStringList{QLatin1String(command.Name)} + args)) {
        if (!parser.unknownOptionNames().isEmpty())
            UnknownOption(command, parser.unknownOptionNames().first(), options);
        UsageError(parser.errorText());
    }

    TParsedCommand parsed;
    // Help is answered before a form is picked, so it works without the operands the command would
    // need.
    if (parser.isSet(QStringLiteral("help"))) {
        parsed.HelpWanted = true;
        return parsed;
    }
    const TCliForm &form = PickForm(command, parser);
    parsed.Form = &form;
    // The parser knows the options of every form, so it lets through one that the picked form
    // lacks. In "create --from-tiles tiles images/1002 --levels 3" the first option picks the
    // second form, and --levels is refused here.
    for (const auto &[name, option] : options) {
        if (!parser.isSet(name))
            continue;
        const bool inForm = std::any_of(form.Arguments.begin(), form.Arguments.end(),
                                        [&](const TCliArgument &a) { return a.IsOption() && name == QLatin1String(a.Name); });
        if (!inForm)
            UsageError(QStringLiteral("%1 does not take --%2").arg(Synopsis(command, form).section(u' ', 1), name));
    }

    const QStringList positionals = parser.positionalArguments();
    // Counts the positionals used up so far; the walk follows the form's declared order, so that
    // order decides which operand gets which value.
    qsizetype at = 0;
    for (const TCliArgument &argument : form.Arguments) {
        const QString name = QLatin1String(argument.Name);
        if (argument.IsPositional()) {
            if (at >= positionals.size() || (argument.Kind == TCliArgument::TKind::Word && positionals[at] != name))
                UsageError(NeedsText(command, form));
            parsed.Arguments.Set(name, positionals[at++]);
        } else if (parser.isSet(name)) {
            // A flag is stored with an empty text, so its presence is asked with Has and not with
            // Text.
            parsed.Arguments.Set(name, argument.Kind == TCliArgument::TKind::Flag ? QString() : CheckedValue(argument, parser.value(name)));
        } else if (argument.Default) {
            parsed.Arguments.Set(name, QLatin1String(argument.Default));
        }
    }
    // Anything left over means too many positionals, which gets the same message as too few.
    if (at != positionals.size())
        UsageError(NeedsText(command, form));
    return parsed;
}
