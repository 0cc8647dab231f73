// morvelt-cli's help and its messages that point at the fix: usage mistakes, the help of every command,
// the nearest command, folder names, the connection's settings, the password file, bash completion.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <set>

namespace {

// Checks what morvelt-cli prints and the status it ends with, and what bash offers once its
// completion script is loaded. ListedCommands reads the tool's own help into a table of commands
// and options; the help of each command, the list after a mistake and the completion are then held
// against that table. An option added to a usage line must therefore also get its help text and
// its completion. Tests share one work folder, except those that need other connection settings or
// file permissions, which make their own.
constexpr int ImageId = 931001;
const QString MoreHelp = QStringLiteral("morvelt-cli help lists every command; morvelt-cli help COMMAND explains one.\n");

// The commands and, for each, the options its synopses show, read from the tool's own --help.
std::map<QString, std::set<QString>> ListedCommands(const QString &help)
{
    std::map<QString, std::set<QString>> commands;
    // The name must begin with a small letter, so a line such as "  morvelt-cli --version" is not
    // taken for a command. MultilineOption lets ^ and $ match at each line of the help.
    static const QRegularExpression synopsis(QStringLiteral("^  morvelt-cli ([a-z][a-z-]*)( .*)?$"), QRegularExpression::MultilineOption);
    static const QRegularExpression option(QStringLiteral("--[a-z-]+"));
    for (auto line = synopsis.globalMatch(help); line.hasNext();) {
        const QRegularExpressionMatch match = line.next();
        // Operator [] merges the options of a command shown in several forms, and gives a command
        // without options an empty set, so that it still counts as a command.
        std::set<QString> &options = commands[match.captured(1)];
        for (auto found = option.globalMatch(match.captured(2)); found.hasNext();)
            options.insert(found.next().captured());
    }
    return commands;
}

// What bash completes for the words (the last one being completed), with the tool's completion loaded.
std::set<QString> Completions(const QStringList &words)
{
    // Each word goes in single quotes, so that an empty one stays an element of COMP_WORDS; the
    // words themselves must hold no single quote.
    QStringList quoted;
    for (const QString &word : words)
        quoted << QLatin1Char('\'') + word + QLatin1Char('\'');
    // Sets by hand what bash sets before it calls a completion function. For the words morvelt-cli
    // and re, COMP_WORDS gets two elements and COMP_CWORD is 1, the index of re; the function
    // leaves its answer in COMPREPLY.
    const QString script = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _morvelt_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
                               .arg(QStringLiteral(MORVELT_COMPLETION), quoted.join(u' '))
                               .arg(words.size() - 1);
    QProcess bash;
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    // QVERIFY returns without a value and cannot be used here, so a failure comes back as a set of
    // one text, which equals no expected set and shows bash's message in the failed comparison.
    if (!bash.waitForFinished() || bash.exitCode() != 0)
        return {QStringLiteral("bash failed: ") + QString::fromUtf8(bash.readAllStandardError())};
    std::set<QString> completed;
    // With an empty COMPREPLY printf still prints one newline; skipping empty parts turns that
    // into an empty set.
    for (const QString &line : QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        completed.insert(line);
    return completed;
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table of rows for the
// test it is named after, which then runs once for each row.
class TestCliHelp : public QObject {
    Q_OBJECT

private slots:
    void mistakes_data();
    void mistakes();
    void helpOfEveryCommand();
    void versionAndList();
    void connectionSettings_data();
    void connectionSettings();
    void readablePasswordFileWarnsOnce_data();
    void readablePasswordFileWarnsOnce();
    void completion();

private:
    // Lives as long as the test object, so folders and files made for one row are still there for
    // the next.
    TCliWorkFolder Work;
};

void TestCliHelp::mistakes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("usageOf"); // the command whose usage follows; empty: the list of commands, "-": none

    QTest::newRow("no command") << QStringList{} << "no command given" << "";
    QTest::newRow("one letter dropped") << QStringList{"regn", "images/1001", "5", "all"} << "unknown command 'regn' (did you mean regen?)" << "";
    QTest::newRow("two letters swapped") << QStringList{"hisotry", "1"} << "unknown command 'hisotry' (did you mean history?)" << "";
    QTest::newRow("part of a name") << QStringList{"remove"} << "unknown command 'remove' (did you mean remove-level?)" << "";
    QTest::newRow("nothing near") << QStringList{"frobnicate"} << "unknown command 'frobnicate'" << "";
    QTest::newRow("one letter is no part of a name") << QStringList{"x"} << "unknown command 'x'" << "";
    QTest::newRow("help of an unknown command") << QStringList{"help", "degn"} << "unknown command 'degn' (did you mean degen?)" << "";
    QTest::newRow("help of two commands") << QStringList{"help", "regen", "degen"} << "help takes one COMMAND" << "";
    QTest::newRow("an operand missing") << QStringList{"regen", "1", "5"} << "regen needs FOLDER LEVEL REGION" << "regen";
    // The word changed selects the other form of regen, so the message names that form's operands
    // and not LEVEL and REGION.
    QTest::newRow("the word form with too much") << QStringList{"regen", "1", "changed", "all"} << "regen needs FOLDER changed" << "regen";
    QTest::newRow("an operand too many") << QStringList{"check", "1", "2"} << "check needs FOLDER" << "check";
    QTest::newRow("an option misspelt") << QStringList{"verify", "1", "--clena"} << "verify does not take --clena (did you mean --clean?)" << "verify";
    // Another command, publish, takes --layout, and so may another form of create; the message
    // therefore names the form that was recognised from the operands.
    QTest::newRow("an option of another form") << QStringList{"create", "photo.jpg", "1", "--layout", "dzi"}
                                               << "create PICTURE FOLDER [--levels N] does not take --layout" << "create";
    QTest::newRow("an option of another command") << QStringList{"undo", "1", "--link"} << "undo does not take --link" << "undo";
    // 32 is the first number above the range, so this row holds the upper bound exactly.
    QTest::newRow("a number beyond its range") << QStringList{"create", "photo.jpg", "1", "--levels", "32"}
                                               << "--levels must be a whole number from 1 to 31, not '32'" << "create";
    // The upper bound is the largest signed 64-bit number; an exponent is refused, as only whole
    // numbers written out are taken.
    QTest::newRow("a number that is none") << QStringList{"history", "1", "--bytes", "1e9"}
                                           << "--bytes must be a whole number from 1 to 9223372036854775807, not '1e9'" << "history";
    QTest::newRow("a value missing") << QStringList{"publish", "1", "out", "--layout"} << "--layout needs xyz|tms|google|dzi" << "publish";
    QTest::newRow("a value not among the choices") << QStringList{"publish", "1", "out", "--layout", "zxy"}
                                                   << "unknown layout 'zxy' (xyz, tms, google or dzi)" << "publish";
    // An argument that begins with a hyphen and goes on as a number is reported as a negative
    // number, not as an unknown option.
    QTest::newRow("a negative level") << QStringList{"empty", "1", "-1", "all"} << "-1 is negative: levels, cells and regions count from 0" << "empty";
    // Not usage mistakes: the folder exists, its name is no image number.
    const QString must = QStringLiteral("the folder name must be the image number, such as 1001: %1");
    QTest::newRow("folder of another name") << QStringList{"regen", "images", "5", "all"} << must.arg("images") << "-";
    QTest::newRow("folder above") << QStringList{"regen", "../images", "5", "all"} << must.arg("../images") << "-";
    QTest::newRow("folder 0") << QStringList{"check", "0"} << must.arg("0") << "-";
    // The ./ keeps the argument from beginning with a hyphen, so it is judged as a folder name.
    QTest::newRow("folder -1") << QStringList{"check", "./-1"} << must.arg("./-1") << "-";
    QTest::newRow("folder with leading zeros") << QStringList{"check", "00012"} << must.arg("00012") << "-";
}

// The first line says what is wrong; a usage mistake goes on with the command's usage (or the list of
// commands) and the pointer to the rest of the help. Nothing is printed on standard output.
void TestCliHelp::mistakes()
{
    QFETCH(QStringList, args);
    QFETCH(QString, firstLine);
    QFETCH(QString, usageOf);
    // Run one folder below the work folder, so that ../images is a folder too.
    const QString work = Work.FilePath(QStringLiteral("inner"));
    // The folders are made in both places before the copy below, which needs inner to exist;
    // mkpath also succeeds for a folder that an earlier row made.
    for (const QString &base : {Work.Path(), work})
        for (const char *folder : {"images", "0", "-1", "00012"})
            QVERIFY(QDir().mkpath(base + u'/' + QLatin1String(folder)));
    const QString params = work + QStringLiteral("/MySQLParams.cfg");
    // QFile::copy never overwrites and returns false when the target exists, as it does from the
    // second row on.
    if (!QFile::exists(params))
        QVERIFY(QFile::copy(Work.FilePath(QStringLiteral("MySQLParams.cfg")), params));

    const TCliRun run = RunCli(args, work);
    QCOMPARE(run.Status, 2);
    QVERIFY(run.Out.isEmpty());
    const QStringList lines = run.Err.split(u'\n');
    QCOMPARE(lines.first(), QStringLiteral("morvelt-cli: ") + firstLine);
    if (usageOf == QLatin1String("-")) {
        // Splitting one line that ends in a newline gives two parts, the second empty: the message
        // stands alone, without usage.
        QCOMPARE(lines.size(), 2);
        return;
    }
    QCOMPARE(lines[1], QString());
    if (usageOf.isEmpty()) {
        QVERIFY2(lines[2].startsWith(QLatin1String("Commands: create, check, ")), qPrintable(run.Err));
    } else {
        QCOMPARE(lines[2], QStringLiteral("Usage:"));
        QVERIFY2(lines[3].startsWith(QStringLiteral("  morvelt-cli %1 ").arg(usageOf)), qPrintable(run.Err));
        // That command's usage only.
        QCOMPARE(run.Err.count(QRegularExpression(QStringLiteral("(?m)^  morvelt-cli (?!%1 )").arg(usageOf))), 0);
    }
    QVERIFY2(run.Err.endsWith(MoreHelp), qPrintable(run.Err));
}

// help COMMAND and COMMAND --help print the same text: the command's synopses, every argument they show
// with its help, and an example of the command.
void TestCliHelp::helpOfEveryCommand()
{
    const TCliRun list = Work.Run({QStringLiteral("help")});
    QCOMPARE(list.Status, 0);
    const auto commands = ListedCommands(list.Out);
    QCOMPARE(commands.size(), size_t(18)); // the 17 commands and help itself
    for (const auto &[command, options] : commands) {
        // The help command is listed but has no page that this loop could hold to the same
        // pattern.
        if (command == QLatin1String("help"))
            continue;
        const TCliRun help = Work.Run({QStringLiteral("help"), command});
        QCOMPARE(help.Status, 0);
        QVERIFY(help.Err.isEmpty());
        QCOMPARE(Work.Run({command, QStringLiteral("--help")}).Out, help.Out);
        // No space follows the name here, so a longer name with the same beginning would pass; the
        // comparison with own below settles the exact name.
        QVERIFY2(help.Out.startsWith(QStringLiteral("Usage:\n  morvelt-cli %1").arg(command)), qPrintable(help.Out));
        QVERIFY2(help.Out.contains(QStringLiteral("\nExample:\n  morvelt-cli %1 ").arg(command)), qPrintable(help.Out));
        const auto own = ListedCommands(help.Out);
        // The example line matches the synopsis pattern too, so a single entry also means that the
        // example shows no other command.
        QCOMPARE(own.size(), size_t(1));
        QCOMPARE(own.begin()->first, command);
        // The option must begin a line of its own after two spaces; its mention in the synopsis is
        // not enough.
        for (const QString &option : options)
            QVERIFY2(help.Out.contains(QStringLiteral("\n  ") + option), qPrintable(command + u' ' + option));
    }
}

void TestCliHelp::versionAndList()
{
    const TCliRun version = Work.Run({QStringLiteral("--version")});
    QCOMPARE(version.Status, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^morvelt-cli \\d+\\.\\d+(\\.\\d+)?\\n$")).match(version.Out).hasMatch(), qPrintable(version.Out));
    const TCliRun help = Work.Run({QStringLiteral("--help")});
    QCOMPARE(help.Out, Work.Run({QStringLiteral("help")}).Out);
    // The list after a mistake names the commands the help describes.
    QStringList listed;
    for (const auto &[command, options] : ListedCommands(help.Out))
        if (command != QLatin1String("help"))
            listed << command;
    // The third line of the message is the list. mid(10) cuts off "Commands: ", which is ten
    // characters long, before the names are split.
    QStringList named = Work.Run({}).Err.section(u'\n', 2, 2).mid(10).split(QStringLiteral(", "));
    // The map gives its keys in sorted order, so the names are sorted as well; the order in which
    // the tool prints them is not tested.
    named.sort();
    QCOMPARE(named, listed);
}

void TestCliHelp::connectionSettings_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    const QString noPort = QStringLiteral("Port=%1 in MySQLParams.cfg is no port number: it must be from 1 to 65535");
    // The text ends at "say: " because the reason that follows is not fixed here. <work> is filled
    // in by the test, as its folder does not exist yet.
    QTest::newRow("nothing listens") << "1" << "cannot connect to the catalogue server at 127.0.0.1 port 1, as HostName and Port of "
                                               "MySQLParams.cfg in the working directory <work> say: ";
    QTest::newRow("beyond the ports") << "99999" << noPort.arg(99999);
    QTest::newRow("zero") << "0" << noPort.arg(0);
    QTest::newRow("negative") << "-3306" << noPort.arg(-3306);
}

// A connection that cannot be made says which host and port it tried and where they are set.
void TestCliHelp::connectionSettings()
{
    QFETCH(QString, port);
    QFETCH(QString, message);
    const TPyramidFixture pyramid(ImageId, 2);
    QTemporaryDir work;
    const QString params = work.filePath(QStringLiteral("MySQLParams.cfg"));
    FileSystem::WriteFileAtomically(params, QStringLiteral("HostName=127.0.0.1\nPort=%1\nDatabase=morvelt\nUser_Name=editor\nPassword=x\n").arg(port).toUtf8());
    // Without this, a file that others can read would add the password warning to standard error
    // and break both the start of the message and the count of lines.
    QVERIFY(QFile::setPermissions(params, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const TCliRun run = RunCli({QStringLiteral("check"), pyramid.Folder}, work.path());
    QCOMPARE(run.Status, 2);
    // The expected path has its symbolic links resolved, since a temporary folder may be reached
    // through one. In the rows about port numbers there is nothing to replace.
    message.replace(QStringLiteral("<work>"), QDir(work.path()).canonicalPath());
    QVERIFY2(run.Err.startsWith(QStringLiteral("morvelt-cli: ") + message), qPrintable(run.Err));
    QCOMPARE(run.Err.count(u'\n'), 1);
}

void TestCliHelp::readablePasswordFileWarnsOnce_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("warned");
    QTest::newRow("owner only") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner) << false;
    QTest::newRow("group") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup) << true;
    QTest::newRow("everyone") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther) << true;
}

// Every command warns, once, and works.
void TestCliHelp::readablePasswordFileWarnsOnce()
{
    QFETCH(int, permissions);
    QFETCH(bool, warned);
    const TPyramidFixture pyramid(ImageId, 2);
    pyramid.WriteSegment(0, 0, 0);
    // A folder of its own, because a readable file in the shared one would put the warning into
    // the output of other tests that expect none.
    const TCliWorkFolder work;
    const QString params = work.FilePath(QStringLiteral("MySQLParams.cfg"));
    QVERIFY(QFile::setPermissions(params, QFileDevice::Permissions(permissions)));
    const QString warning = QStringLiteral("warning: MySQLParams.cfg holds the password and other users can read it: chmod 600 MySQLParams.cfg\n");
    // The order matters: add-level makes the step that undo then takes back, and undo with an
    // empty history would fail.
    for (const char *command : {"check", "add-level", "undo"}) {
        const TCliRun run = work.Run({QLatin1String(command), pyramid.Folder});
        QVERIFY2(run.Status == 0, qPrintable(run.Err));
        // Comparing all of standard error shows that the warning comes exactly once and that
        // nothing else is printed.
        QCOMPARE(run.Err, warned ? warning : QString());
    }
}

// Bash completes the commands, each command's options (those its usage shows) and the layouts.
void TestCliHelp::completion()
{
    const auto commands = ListedCommands(Work.Run({QStringLiteral("--help")}).Out);
    std::set<QString> names{QStringLiteral("--help"), QStringLiteral("--version")};
    for (const auto &[command, options] : commands)
        names.insert(command);
    QCOMPARE(Completions({QStringLiteral("morvelt-cli"), QString()}), names);
    // The whole set is compared, so a new command beginning with re must be added here.
    QCOMPARE(Completions({QStringLiteral("morvelt-cli"), QStringLiteral("re")}),
             (std::set<QString>{QStringLiteral("regen"), QStringLiteral("redo"), QStringLiteral("remove-level")}));
    for (const auto &[command, options] : commands) {
        if (command == QLatin1String("help"))
            continue;
        // Usage lines need not show --help, yet each command takes it, so it is added to the
        // expected options.
        std::set<QString> expected = options;
        expected.insert(QStringLiteral("--help"));
        QCOMPARE(Completions({QStringLiteral("morvelt-cli"), command, QStringLiteral("1001"), QStringLiteral("--")}), expected);
    }
    const std::set<QString> layouts{QStringLiteral("xyz"), QStringLiteral("tms"), QStringLiteral("google"), QStringLiteral("dzi")};
    // The empty last word stands where the value of --layout belongs, so the choices are offered
    // and not options or commands.
    QCOMPARE(Completions({QStringLiteral("morvelt-cli"), QStringLiteral("publish"), QStringLiteral("1001"), QStringLiteral("--layout"), QString()}), layouts);
    QCOMPARE(Completions({QStringLiteral("morvelt-cli"), QStringLiteral("help"), QStringLiteral("deg")}), std::set<QString>{QStringLiteral("degen")});
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCliHelp)
#include "tst_cli_help.moc"
