// RunInParallel: the workers it starts never outlive it, whatever the wait did.

#include "operations/ParallelCells.h"
#include "platform/MorveltError.h"
#include "pyramid/OperationProgress.h"

#include <QTest>
#include <QThread>

#include <atomic>

namespace {

// A progress display whose wait fails while items run, as one that is torn down would.
class TFailingWait : public IOperationProgress {
public:
    void Step() override {}
    void WaitFor(QFuture<void>) override
    {
        QThread::msleep(20);
        throw TMorveltError(QStringLiteral("the display is gone"));
    }
};

} // namespace

class TestParallelCells : public QObject {
    Q_OBJECT

private slots:
    void failedWaitStillJoinsTheWorkers();
};

void TestParallelCells::failedWaitStillJoinsTheWorkers()
{
    // Static: without the join the workers would go on using them after the test's frame is gone.
    static std::atomic<int> running{0}, started{0};
    TFailingWait progress;
    QString error;
    try {
        RunInParallel(progress, 64, true, [](qsizetype) {
            ++started;
            ++running;
            QThread::msleep(50);
            --running;
        });
    } catch (const TMorveltError &failure) {
        error = failure.message();
    }
    QCOMPARE(error, QStringLiteral("the display is gone"));
    QVERIFY(started.load() > 0);
    QCOMPARE(running.load(), 0);
    // The items not started when the wait failed were left out.
    QVERIFY(started.load() < 64);
}

QTEST_GUILESS_MAIN(TestParallelCells)
#include "tst_parallelcells.moc"
