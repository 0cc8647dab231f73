/*
 * Builds the argument declarations that the commands' forms are made of, with one function for
 * each kind and three for operands shared by many commands. The texts are kept as pointers, so
 * they must live as long as the declaration, as string literals do.
 */
#include "cli/CommandTable.h"

#include <QStringList>

// The bar makes a list: "xyz|tms" gives two choices, while "N" or a null Value gives none.
QStringList TCliArgument::Choices() const
{
    const QString value = QLatin1String(Value ? Value : "");
    return value.contains(u'|') ? value.split(u'|') : QStringList();
}

TCliArgument Operand(const char *name, const char *help)
{
    return {.Kind = TCliArgument::TKind::Operand, .Name = name, .Help = help};
}

TCliArgument Word(const char *word, const char *help)
{
    return {.Kind = TCliArgument::TKind::Word, .Name = word, .Help = help};
}

TCliArgument Flag(const char *name, const char *help)
{
    return {.Kind = TCliArgument::TKind::Flag, .Name = name, .Help = help};
}

TCliArgument Option(const char *name, const char *value, const char *help)
{
    return {.Kind = TCliArgument::TKind::Option, .Name = name, .Help = help, .Value = value};
}

TCliArgument NumberOption(const char *name, const char *value, const char *help, qint64 min, qint64 max)
{
    // The range is checked at parsing only when max is above 0.
    TCliArgument option = Option(name, value, help);
    option.Min = min;
    option.Max = max;
    return option;
}

TCliArgument FolderOperand()
{
    return Operand("FOLDER", "the image folder, named by its image number (images/1001)");
}

TCliArgument LevelOperand()
{
    return Operand("LEVEL", "a level of the image, 0 at the top");
}

TCliArgument RegionOperand()
{
    return Operand("REGION", "X1,Y1,X2,Y2 (inclusive cells of LEVEL) or all (the whole level)");
}
