// The serialized API turn queue with a fake worker and short limits: one turn
// at a time, giving way to the chat, identifiers, time-out, fail-fast errors.
#include <QSignalSpy>
#include <QTest>

#include "bridge/apiturnqueue.h"
#include "fakeapiworker.h"
#include "shell/state/corvanemainshellstate.h"
#include "shellservicesfor.h"

namespace
{
    struct Harness
    {
        explicit Harness(ApiTurnQueue::Limits limits = {})
            : state(shellServicesFor([this] {
                  auto fake = std::make_unique<FakeApiWorker>();
                  worker = fake.get();
                  return std::unique_ptr<IWorkerController>(std::move(fake));
              }))
            , queue(state, limits)
        {
        }

        QFuture<QVariantMap> run(const QString &model = QStringLiteral("corvane-coder"))
        {
            return queue.runSerializedOpenAiTurn({{"system", "user"}, {"sys", "q"}, model, 0.5, 99, {}});
        }

        FakeApiWorker *worker = nullptr;
        CorvaneMainShellState state;
        ApiTurnQueue queue;
    };

    ApiTurnQueue::Limits fastLimits()
    {
        ApiTurnQueue::Limits l;
        l.giveWayStepMs = 5;
        l.giveWaySteps = 1200;
        l.turnTimeoutMs = 200;
        l.maxWaitingTurns = 2;
        return l;
    }

    bool finishes(const QFuture<QVariantMap> &f)
    {
        return QTest::qWaitFor([&] { return f.isFinished(); }, 5000);
    }
}

class TestApiTurnQueue final : public QObject
{
    Q_OBJECT

private slots:
    void twoTurnsRunOneAfterAnother();
    void chatTurnMakesTheApiTurnWait();
    void giveWayEndsAfterItsSteps();
    void timeoutStopsTheEngineAndTheNextTurnStarts();
    void bindFailureFailsAtOnce();
    void workerThatCannotStart();
    void fullQueueRefuses();
    void clientLeavingStopsItsTurn();
};

void TestApiTurnQueue::twoTurnsRunOneAfterAnother()
{
    Harness h(fastLimits());
    h.state.cpuThreads = 32;
    const QFuture<QVariantMap> first = h.run(QStringLiteral("a"));
    const QFuture<QVariantMap> second = h.run(QStringLiteral("b"));

    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    QTest::qWait(30);
    // The second is not sent while the first waits for its result.
    QCOMPARE(h.worker->sent.size(), 1);
    const FakeApiWorker::Sent one = h.worker->sent.first();
    QVERIFY(one.requestId.startsWith(QStringLiteral("api_1_")));
    QCOMPARE(one.model, QStringLiteral("a"));
    QCOMPARE(one.roles, (QStringList {"system", "user"}));
    QCOMPARE(one.maxTokens, 99);
    QCOMPARE(one.temperature, 0.5);
    QCOMPARE(one.nThreads, 0); // automatic: the engine fits it, whatever the host has
    QVERIFY(h.state.pendingApiTurns.contains(one.requestId));

    h.worker->answer(QStringLiteral("unrelated"), QStringLiteral("ignored"));
    h.worker->answer(one.requestId, QStringLiteral("first answer"));
    QVERIFY(finishes(first));
    QCOMPARE(first.result().value("text").toString(), QStringLiteral("first answer"));
    QVERIFY(!h.state.pendingApiTurns.contains(one.requestId));

    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 2; }, 2000));
    QVERIFY(h.worker->sent.at(1).requestId.startsWith(QStringLiteral("api_2_")));
    QVERIFY(!second.isFinished());
    h.worker->answer(h.worker->sent.at(1).requestId, QStringLiteral("second answer"));
    QVERIFY(finishes(second));
    QCOMPARE(second.result().value("text").toString(), QStringLiteral("second answer"));
    QCOMPARE(h.state.apiTurnCounter, 2);
}

void TestApiTurnQueue::chatTurnMakesTheApiTurnWait()
{
    Harness h(fastLimits());
    h.state.cpuThreads = 2;
    h.state.generating = true;
    const QFuture<QVariantMap> turn = h.run();
    QTest::qWait(60);
    QVERIFY(h.worker->sent.isEmpty());
    QCOMPARE(h.state.apiTurnCounter, 0); // no identifier while it gives way

    h.state.generating = false;
    h.state.modelLoading = true;
    QTest::qWait(30);
    QVERIFY(h.worker->sent.isEmpty());

    h.state.modelLoading = false;
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 1000));
    QCOMPARE(h.worker->sent.first().nThreads, 0);
    QVERIFY(!h.state.generating); // an API turn never marks the chat busy
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("ok"));
    QVERIFY(finishes(turn));
}

void TestApiTurnQueue::giveWayEndsAfterItsSteps()
{
    ApiTurnQueue::Limits limits = fastLimits();
    limits.giveWaySteps = 4;
    Harness h(limits);
    h.state.generating = true;
    h.run();
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    QVERIFY(h.state.generating);
}

void TestApiTurnQueue::timeoutStopsTheEngineAndTheNextTurnStarts()
{
    Harness h(fastLimits());
    const QFuture<QVariantMap> late = h.run();
    const QFuture<QVariantMap> next = h.run();
    QVERIFY(finishes(late));
    QCOMPARE(late.result(), (QVariantMap {{"error", "Inference timed out after 480s"}}));
    const QString lateId = h.worker->sent.first().requestId;
    QCOMPARE(h.worker->stoppedApiTurns, QStringList {lateId}); // that turn, not whatever runs
    QCOMPARE(h.worker->chatStops, 0);
    QVERIFY(!h.state.pendingApiTurns.contains(lateId));

    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 2; }, 2000));
    // The stopped turn's reply arrives late and must not end the next one.
    h.worker->answer(lateId, QStringLiteral("too late"));
    QTest::qWait(20);
    QVERIFY(!next.isFinished());
    h.worker->answer(h.worker->sent.at(1).requestId, QStringLiteral("in time"));
    QVERIFY(finishes(next));
    QCOMPARE(next.result().value("text").toString(), QStringLiteral("in time"));
}

void TestApiTurnQueue::bindFailureFailsAtOnce()
{
    ApiTurnQueue::Limits limits = fastLimits();
    limits.turnTimeoutMs = 60'000;
    Harness h(limits);
    const QFuture<QVariantMap> turn = h.run();
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    h.worker->send({{"type", "error"}, {"message", "libcorvane_llama_moe.so: cannot open shared object file"},
                    {"requestId", h.worker->sent.first().requestId}});
    QVERIFY(QTest::qWaitFor([&] { return turn.isFinished(); }, 1000));
    QCOMPARE(turn.result(), (QVariantMap {{"error", "libcorvane_llama_moe.so: cannot open shared object file"}}));
    QVERIFY(h.worker->stoppedApiTurns.isEmpty());
}

void TestApiTurnQueue::workerThatCannotStart()
{
    Harness h(fastLimits());
    h.worker->refuseToStart = true;
    const QFuture<QVariantMap> turn = h.run();
    QVERIFY(finishes(turn));
    QCOMPARE(turn.result(), (QVariantMap {{"error", "The engine worker could not be started"}}));
    QVERIFY(h.state.pendingApiTurns.isEmpty());
}

void TestApiTurnQueue::fullQueueRefuses()
{
    Harness h(fastLimits());
    h.state.generating = true; // keeps everything waiting
    h.run();
    QTest::qWait(10);          // the first is now running (giving way)
    h.run();
    h.run();
    QVERIFY(!h.queue.canAccept());
    const QFuture<QVariantMap> refused = h.run();
    QVERIFY(refused.isFinished());
    QVERIFY(refused.result().value("error").toString().startsWith(QStringLiteral("Too many API requests")));
}

void TestApiTurnQueue::clientLeavingStopsItsTurn()
{
    ApiTurnQueue::Limits limits = fastLimits();
    limits.turnTimeoutMs = 60'000;
    Harness h(limits);
    bool gone = false;
    const QFuture<QVariantMap> turn
        = h.queue.runSerializedOpenAiTurn({{"user"}, {"q"}, "m", 0.5, 4096, [&gone] { return gone; }});
    const QFuture<QVariantMap> next = h.run();
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    QCOMPARE(h.worker->sent.first().modelsFolder, h.state.modelsDirPath()); // the folder the bridge lists
    QTest::qWait(30);
    QVERIFY(h.worker->stoppedApiTurns.isEmpty());

    gone = true;
    QVERIFY(finishes(turn));
    QCOMPARE(h.worker->stoppedApiTurns, QStringList {h.worker->sent.first().requestId});
    // The engine's time goes to the next turn at once, not after the long turn.
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 2; }, 1000));
    h.worker->answer(h.worker->sent.at(1).requestId, QStringLiteral("ok"));
    QVERIFY(finishes(next));
}

QTEST_MAIN(TestApiTurnQueue)
#include "testapiturnqueue.moc"
