// Name=value configuration files and integer text.

#include "platform/IntegerText.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks the two text readers the program's settings rest on, name=value files and integers, and
// the writer that changes one line of such a file. The file tests work on real files in a
// temporary folder, written as raw bytes so that line ends arrive as given. Each test is
// independent of the others, and the two with data rows state the accepted syntax case by case.
// Failures are expected as TMorveltError, with the offending file or text in the message.
class TestTextFormats : public QObject {
    Q_OBJECT

private slots:
    void nameValueLookup_data();
    void nameValueLookup();
    void missingFileNamesTheFile();
    void lineWrittenWithCrLfKeepingTheOthers();
    void integerText_data();
    void integerText();
};

// A line is split at its first equals sign and neither side is trimmed: "Port = 3306" defines the
// name "Port " with a blank, so looking up "Port" gives the empty string, as for a name that is
// absent. CR, LF and CR LF all end a line.
void TestTextFormats::nameValueLookup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "HostName=db\r\nPort=3306\r\n" << "Port" << "3306";
    QTest::newRow("case-insensitive name") << "hostname=db" << "HostName" << "db";
    QTest::newRow("last line wins") << "HostName=a\nHostName=b\n" << "HostName" << "b";
    QTest::newRow("lone CR splits lines") << "A=1\rB=2" << "B" << "2";
    QTest::newRow("value keeps later equals signs") << "Password=a=b" << "Password" << "a=b";
    QTest::newRow("value not trimmed") << "User_Name= bob " << "User_Name" << " bob ";
    QTest::newRow("spaced name does not match") << "Port = 3306" << "Port" << "";
    QTest::newRow("line without equals ignored") << "Port\nHostName=x" << "Port" << "";
    QTest::newRow("missing name reads empty") << "A=1" << "Database" << "";
    QTest::newRow("empty value") << "StartImage=" << "StartImage" << "";
}

void TestTextFormats::nameValueLookup()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("params.cfg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    QCOMPARE(TNameValueList::LoadFromFile(file.fileName()).Value(name), value);
}

void TestTextFormats::missingFileNamesTheFile()
{
    QTemporaryDir dir;
    try {
        TNameValueList::LoadFromFile(dir.filePath(QStringLiteral("Morvelt.ini")));
        // QFAIL records the failure and returns; it throws nothing here that the handler below
        // could take for the expected error.
        QFAIL("a missing file must fail");
    } catch (const TMorveltError &error) {
        QVERIFY2(error.message().contains(QLatin1String("Morvelt.ini")), qPrintable(error.message()));
    }
}

void TestTextFormats::lineWrittenWithCrLfKeepingTheOthers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Morvelt.ini"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("HistorySteps=10\nstartimage=/old\r\nOther=1\r\nStartImage=/older\r\n");
    old.close();
    WriteNameValueLine(path, QStringLiteral("StartImage"), QStringLiteral("/pics/77"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first matching line, found whatever its case, is replaced where it stands and takes the
    // new spelling; the later duplicate is dropped. The lone LF after HistorySteps=10 becomes CR
    // LF like the others.
    QCOMPARE(file.readAll(), QByteArray("HistorySteps=10\r\nStartImage=/pics/77\r\nOther=1\r\n"));
    file.close();
    // With the file gone, writing the line has to create it instead of failing.
    QFile::remove(path);
    WriteNameValueLine(path, QStringLiteral("StartImage"), QStringLiteral("/pics/78"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("StartImage=/pics/78\r\n"));
}

// Leading blanks, one sign and the prefixes $, x and 0x are accepted; a tab, a trailing blank or a
// value outside 32 bits is not.
void TestTextFormats::integerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "3306" << true << 3306;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("leading blank") << " 12" << true << 12;
    QTest::newRow("plus sign") << "+5" << true << 5;
    QTest::newRow("minus sign") << "-5" << true << -5;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    QTest::newRow("min") << "-2147483648" << true << int(-2147483648LL);
    QTest::newRow("dollar hex") << "$C" << true << 12;
    QTest::newRow("x hex") << "xff" << true << 255;
    QTest::newRow("0X hex") << "0X1A" << true << 26;
    // Eight hex digits are taken as a 32-bit pattern, so all bits set reads as -1, while decimal
    // text above 2147483647 overflows.
    QTest::newRow("hex two's complement") << "$FFFFFFFF" << true << -1;
    QTest::newRow("negative hex") << "-$10" << true << -16;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank only") << " " << false << 0;
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("overflow") << "2147483648" << false << 0;
    QTest::newRow("underflow") << "-2147483649" << false << 0;
    QTest::newRow("nine hex digits") << "$100000000" << false << 0;
    QTest::newRow("prefix without digits") << "0x" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("letters") << "L37" << false << 0;
    QTest::newRow("hex digit in decimal") << "1f" << false << 0;
    QTest::newRow("leading tab") << "\t1" << false << 0;
}

void TestTextFormats::integerText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    try {
        const int result = TextToInt(text);
        // Reached with an invalid row only if the text was wrongly accepted; the number it was
        // read as then goes into the report.
        QVERIFY2(valid, qPrintable(QStringLiteral("accepted as %1").arg(result)));
        QCOMPARE(result, value);
    } catch (const TMorveltError &error) {
        QVERIFY2(!valid, qPrintable(error.message()));
        // The message quotes the text as given, blanks and tabs included.
        QCOMPARE(error.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

QTEST_GUILESS_MAIN(TestTextFormats)
#include "tst_textformats.moc"
