/*
 * Builds the usage and help texts of the command-line tool from its command tables, and finds the
 * name an operator probably meant by a mistyped one. Synopsis makes one line per form, UsageBlock
 * joins these with their help, and CommandHelp adds the arguments and the example.
 */
#include "cli/CommandHelp.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Empty lines get no indent, which avoids trailing spaces. A text that itself ends in a line break
// gains a blank line.
QString Indented(const char *text, int spaces)
{
    QString out;
    const QString indent(spaces, u' ');
    for (const QString &line : QString::fromUtf8(text).split(u'\n'))
        out += line.isEmpty() ? QStringLiteral("\n") : indent + line + u'\n';
    return out;
}

// Brackets mark what may be left out: a flag always has them, an option only when it is not
// required, as in "--size N" against "[--size N]".
QString ArgumentInUsage(const TCliArgument &argument)
{
    const QString name = QLatin1String(argument.Name);
    switch (argument.Kind) {
    case TCliArgument::TKind::Operand:
    case TCliArgument::TKind::Word:
        return name;
    case TCliArgument::TKind::Flag:
        return QStringLiteral("[--%1]").arg(name);
    case TCliArgument::TKind::Option:
        break;
    }
    const QString option = QStringLiteral("--%1 %2").arg(name, QLatin1String(argument.Value));
    return argument.Required ? option : QLatin1Char('[') + option + QLatin1Char(']');
}

// Levenshtein distance between a and b.
qsizetype EditDistance(const QString &a, const QString &b)
{
    // Two rows are enough, because each cell needs only its left neighbour and the row above. From
    // "chek" to "check" the result is 1, for one inserted letter.
    std::vector<qsizetype> previous(size_t(b.size() + 1)), current(previous.size());
    // Reaching the first j letters of b from nothing takes j insertions.
    for (qsizetype j = 0; j <= b.size(); ++j)
        previous[size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j)
            current[size_t(j)] = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1,
                                           previous[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    // After the swap the finished row is in previous; when a is empty the loop does not run and
    // this is b's length.
    return previous[size_t(b.size())];
}

} // namespace

QString Synopsis(const TCliCommand &command, const TCliForm &form)
{
    QStringList parts{QStringLiteral("morvelt-cli"), QLatin1String(command.Name)};
    for (const TCliArgument &argument : form.Arguments)
        parts << ArgumentInUsage(argument);
    return parts.join(u' ');
}

QString UsageBlock(const TCliCommand &command)
{
    QString text;
    for (const TCliForm &form : command.Forms)
        text += QStringLiteral("  ") + Synopsis(command, form) + u'\n' + Indented(form.Help, 6);
    return text;
}

QString CommandHelp(const TCliCommand &command)
{
    QString text = QStringLiteral("Usage:\n") + UsageBlock(command) + QStringLiteral("\nArguments:\n");
    std::set<QString> listed;
    for (const TCliForm &form : command.Forms)
        for (const TCliArgument &argument : form.Arguments) {
            QString name = QLatin1String(argument.Name);
            if (argument.IsOption())
                name = QStringLiteral("--") + name + (argument.Value ? u' ' + QLatin1String(argument.Value) : QString());
            // An argument shared by several forms is listed once, with the help of the first. The
            // value is part of the key, so the same option with another value name gets its own
            // line.
            if (!listed.insert(name).second)
                continue;
            QString help = QString::fromUtf8(argument.Help);
            if (argument.Default)
                help += QStringLiteral(" (default %1)").arg(QLatin1String(argument.Default));
            // The negative width pads the name on the right to 24 columns; a longer name is not
            // cut but pushes its help along.
            text += QStringLiteral("  %1  %2\n").arg(name, -24).arg(help);
        }
    text += QStringLiteral("  %1  %2\n").arg(QStringLiteral("--help"), -24).arg(QStringLiteral("this help"));
    return text + QStringLiteral("\nExample:\n") + Indented(command.Example, 2);
}

// Says what a form cannot do without. A required option puts its name beside the command and its
// value among the needs: copy with FROM, TO and a required "--level N" gives "copy --level needs
// FROM TO N".
QString NeedsText(const TCliCommand &command, const TCliForm &form)
{
    QString name = QLatin1String(command.Name);
    QStringList needed;
    bool words = false;
    for (const TCliArgument &argument : form.Arguments) {
        words = words || argument.Kind == TCliArgument::TKind::Word;
        if (argument.IsPositional())
            needed << QLatin1String(argument.Name);
        else if (argument.Required) {
            name += QStringLiteral(" --") + QLatin1String(argument.Name);
            needed << QLatin1String(argument.Value);
        }
    }
    // Exactly two needs read as "FROM and TO". A Word among them is shown in typing order without
    // the "and", as in "add LEVEL".
    return QStringLiteral("%1 needs %2").arg(name, needed.size() == 2 && !words ? needed.join(QStringLiteral(" and ")) : needed.join(u' '));
}

// Finds the one name that best fits what was typed, or an empty string. A piece of at least three
// letters found in a single name wins at once, whatever the distance: "prog" finds "progress",
// four edits away.
QString NearestName(const QString &typed, const QStringList &names)
{
    const QStringList containing = names.filter(typed);
    if (containing.size() == 1 && typed.size() >= 3)
        return containing.first();
    QString nearest;
    // A name must be fewer edits away than this, so at most two, and only one for two typed
    // letters; otherwise a short word would match by having all its letters replaced. Among
    // equally near names the first stays.
    qsizetype best = std::min<qsizetype>(3, typed.size());
    for (const QString &name : names) {
        const qsizetype distance = EditDistance(typed, name);
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

// The answer begins with a space, so a caller can append it to a message whether or not a name was
// found.
QString DidYouMean(const QString &typed, const QStringList &names)
{
    const QString nearest = NearestName(typed, names);
    return nearest.isEmpty() ? QString() : QStringLiteral(" (did you mean %1?)").arg(nearest);
}
