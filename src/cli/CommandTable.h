#pragma once

#include <QHash>
#include <QString>

#include <vector>

class TOpenedLevel;

// One argument of a form of a command, declared once: the usage, the help, the checks and the parsing
// all come from it.
struct TCliArgument {
    enum class TKind {
        Operand, // a value in its place: FOLDER
        Word,    // the literal word in its place, which picks the form: regen FOLDER changed
        Option,  // --name VALUE
        Flag,    // --name
    };
    TKind Kind = TKind::Operand;
    const char *Name = "";        // the operand or word as the usage shows it; an option's name without dashes
    const char *Help = "";        // its line in the command's help
    const char *Value = nullptr;  // an option's value as the usage names it: "N", or its choices "xyz|tms"
    const char *Default = nullptr;
    qint64 Min = 0, Max = 0;      // Max > 0: a whole number from Min to Max
    bool Required = false;        // an option the form needs; giving it picks the form

    bool IsPositional() const { return Kind == TKind::Operand || Kind == TKind::Word; }
    bool IsOption() const { return !IsPositional(); }
    // The choices of an option whose Value lists them ("xyz|tms|google|dzi"); empty for others.
    QStringList Choices() const;
};

TCliArgument Operand(const char *name, const char *help);
TCliArgument Word(const char *word, const char *help);
TCliArgument Flag(const char *name, const char *help);
TCliArgument Option(const char *name, const char *value, const char *help);
// An option whose value is a whole number from min to max.
TCliArgument NumberOption(const char *name, const char *value, const char *help, qint64 min, qint64 max);

// The operands most commands share.
TCliArgument FolderOperand();
TCliArgument LevelOperand();
TCliArgument RegionOperand();

// What a command was given, checked against its form: operands by their names ("FOLDER"), options by
// theirs ("layout"), with the defaults of options that were not given.
class TCliArguments {
public:
    void Set(const QString &name, const QString &value) { Values.insert(name, value); }
    // Whether the flag, option (or its default) or operand is there.
    bool Has(const char *name) const { return Values.contains(QLatin1String(name)); }
    // Its text; empty when it is not there.
    QString Text(const char *name) const { return Values.value(QLatin1String(name)); }
    // The value of a NumberOption, checked against its range when parsed.
    qint64 Number(const char *name) const { return Text(name).toLongLong(); }

private:
    QHash<QString, QString> Values;
};

// One way to call a command: its arguments in the order the usage shows them, what it does (lines of
// text, wrapped), and what runs it. A form whose arguments begin with FOLDER, LEVEL and a region may give
// RunOnRegion instead of Run: it gets the level opened with the region selected.
struct TCliForm {
    std::vector<TCliArgument> Arguments;
    const char *Help = "";
    int (*Run)(const TCliArguments &args) = nullptr;
    int (*RunOnRegion)(const TOpenedLevel &opened, const TCliArguments &args) = nullptr;
};

// One command of morvelt-cli: its name, its forms (the first without a Word or Required option is the
// one taken when no other is picked), and an example of its use.
struct TCliCommand {
    const char *Name = "";
    std::vector<TCliForm> Forms;
    const char *Example = "";
};
