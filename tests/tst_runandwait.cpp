// Starting the paint program and waiting for it: exit codes, the calls while waiting, arguments
// passed as they are (no shell), and a program that cannot be started.

#include "platform/RunAndWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestRunAndWait : public QObject {
    Q_OBJECT

private slots:
    void exitCodeAndCallsWhileWaiting();
    void argumentsReachTheProgramUnchanged();
    void programThatCannotStart();
};

void TestRunAndWait::exitCodeAndCallsWhileWaiting()
{
    int calls = 0;
    QElapsedTimer clock;
    clock.start();
    const int code = RunAndWait({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sleep 0.5; exit 7")}, [&] { ++calls; });
    QCOMPARE(code, 7);
    QVERIFY(clock.elapsed() >= 500);
    // One call after each wait of at most 100 ms, the last wait included (a busy machine may stretch
    // a wait, never shorten the program's half second).
    QVERIFY2(calls >= 3 && calls <= clock.elapsed() / 100 + 2, qPrintable(QString::number(calls)));
}

void TestRunAndWait::argumentsReachTheProgramUnchanged()
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString tricky = QStringLiteral("a b;touch injected $(touch injected2) 'q'");
    int calls = 0;
    const int code = RunAndWait({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("printf %s \"$1\" > seen"),
                                 QStringLiteral("sh"), tricky},
                                [&] { ++calls; });
    QDir::setCurrent(previous);
    QCOMPARE(code, 0);
    QVERIFY(calls >= 1);
    QFile seen(dir.filePath(QStringLiteral("seen"))); // written in the inherited working directory
    QVERIFY(seen.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(seen.readAll()), tricky);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("injected"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("injected2"))));
}

void TestRunAndWait::programThatCannotStart()
{
    int calls = 0;
    QCOMPARE(RunAndWait({QStringLiteral("/nonexistent/paint-program"), QStringLiteral("picture.jpg")}, [&] { ++calls; }), ProgramNotStarted);
    QCOMPARE(calls, 0);
    QCOMPARE(RunAndWait({}, [&] { ++calls; }), ProgramNotStarted);
}

QTEST_GUILESS_MAIN(TestRunAndWait)
#include "tst_runandwait.moc"
