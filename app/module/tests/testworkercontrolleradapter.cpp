#include <QSignalSpy>
#include <QTest>

#include "workercontrolleradapter.h"

// The adapter over the real controller: the senders that never start a
// worker stay quiet before one runs, and dispose with no worker is harmless.
class TestWorkerControllerAdapter final : public QObject
{
    Q_OBJECT

private slots:
    void nothingStartsBeforeAnEngineCommand()
    {
        WorkerControllerAdapter adapter;
        QSignalSpy events(&adapter, &IWorkerController::workerEvent);
        adapter.flushCache();
        adapter.unloadModel();
        adapter.unloadProxy();
        adapter.stopChatTurn(1);
        adapter.stopApiTurn(QStringLiteral("api_1"));
        QVERIFY(!adapter.isStarted());
        adapter.dispose();
        QTest::qWait(20);
        QCOMPARE(events.count(), 0);
        QVERIFY(!adapter.isStarted());
    }
};

QTEST_MAIN(TestWorkerControllerAdapter)
#include "testworkercontrolleradapter.moc"
