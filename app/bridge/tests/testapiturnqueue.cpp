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
            return queue.runSerializedOpenAiTurn(request(model));
        }
        // A turn whose client leaves when `gone` is set.
        QFuture<QVariantMap> runLeaving(const bool &gone)
        {
            ApiTurnRequest r = request();
            r.clientGone = [&gone] { return gone; };
            return queue.runSerializedOpenAiTurn(std::move(r));
        }
        static ApiTurnRequest request(const QString &model = QStringLiteral("corvane-coder"))
        {
            return {{"system", "user"}, {"sys", "q"}, model, 0.5, 99, {}};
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
        l.maxHeldBytes = 3 * ApiTurnQueue::heldBytes(Harness::request()); // one running, two waiting
        return l;
    }

    bool leftWithoutATurn(const QFuture<QVariantMap> &f)
    {
        return f.isFinished() && (f.result() == QVariantMap {{"error", "The client closed the connection"}});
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
    void clientLeavingWhileGivingWayEndsItsSteps();
    void timeoutStopsTheEngineAndTheNextTurnStarts();
    void bindFailureFailsAtOnce();
    void workerThatCannotStart();
    void fullQueueRefuses();
    void clientLeavingStopsItsTurn();
    void waitingClientsThatLeaveFreeTheirPlaces_data();
    void waitingClientsThatLeaveFreeTheirPlaces();
    void burstOfSmallTurnsIsAllAccepted();
    void boundIsByBytesHeld();
    void retryAfterIsTheTimeTheQueueAheadTakes_data();
    void retryAfterIsTheTimeTheQueueAheadTakes();
    void retryAfterWeighsEachTurnAhead_data();
    void retryAfterWeighsEachTurnAhead();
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

void TestApiTurnQueue::clientLeavingWhileGivingWayEndsItsSteps()
{
    // A turn whose client leaves while it gives way to the chat must take its
    // steps with it: left running they would send the next turn a second
    // time (the engine would run it twice), or a turn that is not there.
    Harness h(fastLimits());
    h.state.generating = true;
    bool gone = false;
    const QFuture<QVariantMap> left = h.runLeaving(gone);
    QVERIFY(QTest::qWaitFor([&] { return h.queue.waitingTurns() == 0; }, 2000)); // it gives way
    QTest::qWait(20); // a few of its steps
    gone = true;
    QVERIFY(finishes(left));
    QVERIFY(leftWithoutATurn(left));

    ApiTurnRequest nextRequest = Harness::request();
    nextRequest.contents.last() = QStringLiteral("next");
    const QFuture<QVariantMap> next = h.queue.runSerializedOpenAiTurn(std::move(nextRequest));
    QVERIFY(QTest::qWaitFor([&] { return h.queue.waitingTurns() == 0; }, 2000)); // it gives way too
    QTest::qWait(20);
    h.state.generating = false;
    QVERIFY(QTest::qWaitFor([&] { return !h.worker->sent.isEmpty(); }, 2000));
    QTest::qWait(100); // twenty steps: any stale one would have sent it again
    QCOMPARE(h.worker->sent.size(), 1);
    QCOMPARE(h.worker->sent.first().contents.last(), QStringLiteral("next"));

    // Once it has ended, the turn after it is sent once as well.
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("ok"));
    QVERIFY(finishes(next));
    const QFuture<QVariantMap> third = h.run();
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 2; }, 2000));
    QTest::qWait(100);
    QCOMPARE(h.worker->sent.size(), 2);
    h.worker->answer(h.worker->sent.last().requestId, QStringLiteral("ok"));
    QVERIFY(finishes(third));
    QCOMPARE(third.result().value("text").toString(), QStringLiteral("ok"));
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
    QVERIFY(!h.queue.canAccept(Harness::request()));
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

void TestApiTurnQueue::waitingClientsThatLeaveFreeTheirPlaces_data()
{
    // Three turns are held: one runs (sent, or still giving way to the chat),
    // two wait. The clients marked leave.
    QTest::addColumn<bool>("running");      // the first turn has been sent
    QTest::addColumn<QList<bool>>("leave"); // per held turn, running first
    QTest::newRow("first waiting one leaves") << true << QList<bool> {false, true, false};
    QTest::newRow("last waiting one leaves") << true << QList<bool> {false, false, true};
    QTest::newRow("both waiting ones leave") << true << QList<bool> {false, true, true};
    QTest::newRow("one leaves while the first gives way") << false << QList<bool> {false, false, true};
    QTest::newRow("the one giving way leaves") << false << QList<bool> {true, false, false};
}

void TestApiTurnQueue::waitingClientsThatLeaveFreeTheirPlaces()
{
    QFETCH(bool, running);
    QFETCH(QList<bool>, leave);
    ApiTurnQueue::Limits limits = fastLimits();
    limits.turnTimeoutMs = 60'000;
    Harness h(limits);
    h.state.generating = !running;
    bool gone[3] = {false, false, false};
    QList<QFuture<QVariantMap>> turns;
    for (bool &g : gone)
        turns.append(h.runLeaving(g));
    if (running)
        QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    else
        QVERIFY(QTest::qWaitFor([&] { return h.queue.waitingTurns() == 2; }, 2000));
    QVERIFY(!h.queue.canAccept(Harness::request())); // the bound is full

    for (qsizetype i = 0; i < leave.size(); ++i)
        gone[i] = leave.at(i);
    const int leaving = int(leave.count(true));
    // Their places are free for the next client at once, before any timer ran.
    QVERIFY(h.queue.canAccept(Harness::request()));
    QCOMPARE(h.queue.bytesHeld(), (3 - leaving) * ApiTurnQueue::heldBytes(Harness::request()));
    for (qsizetype i = 0; i < leave.size(); ++i)
        if (leave.at(i))
            QVERIFY(QTest::qWaitFor([&] { return turns.at(i).isFinished(); }, 2000));

    // The others run; a turn whose client left never reaches the worker.
    h.state.generating = false;
    for (qsizetype i = 0; i < leave.size(); ++i)
    {
        if (leave.at(i))
        {
            QVERIFY(leftWithoutATurn(turns.at(i)));
            continue;
        }
        QVERIFY(QTest::qWaitFor([&] { return !h.worker->sent.isEmpty() && h.state.pendingApiTurns.contains(h.worker->sent.last().requestId); }, 2000));
        h.worker->answer(h.worker->sent.last().requestId, QStringLiteral("answer %1").arg(i));
        QVERIFY(finishes(turns.at(i)));
        QCOMPARE(turns.at(i).result().value("text").toString(), QStringLiteral("answer %1").arg(i));
    }
    QCOMPARE(h.worker->sent.size(), 3 - leaving);
    QVERIFY(h.worker->stoppedApiTurns.isEmpty()); // none that left had been sent
    QCOMPARE(h.queue.bytesHeld(), 0);
}

void TestApiTurnQueue::burstOfSmallTurnsIsAllAccepted()
{
    // The app's own bound: 64 completions at once all get their turn.
    ApiTurnQueue::Limits limits;
    limits.giveWayStepMs = 5;
    Harness h(limits);
    QList<QFuture<QVariantMap>> turns;
    for (int i = 0; i < 64; ++i)
    {
        QVERIFY(h.queue.canAccept(Harness::request()));
        turns.append(h.run(QStringLiteral("m%1").arg(i)));
    }
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    QCOMPARE(h.queue.waitingTurns(), 63);
    h.worker->autoAnswer = QStringLiteral("ok");
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("ok"));
    for (const QFuture<QVariantMap> &turn : turns)
    {
        QVERIFY(finishes(turn));
        QCOMPARE(turn.result().value("text").toString(), QStringLiteral("ok"));
    }
    QCOMPARE(h.worker->sent.size(), 64);
    QCOMPARE(h.worker->sent.last().model, QStringLiteral("m63")); // in the order sent
}

void TestApiTurnQueue::boundIsByBytesHeld()
{
    ApiTurnQueue::Limits limits = fastLimits();
    limits.turnTimeoutMs = 60'000;
    limits.maxHeldBytes = 1024 * 1024;
    Harness h(limits);
    h.state.generating = true; // everything stays held
    const auto withBody = [](qint64 bytes) {
        ApiTurnRequest r = Harness::request();
        r.bodyBytes = bytes;
        return r;
    };
    const auto withText = [](qsizetype units) {
        ApiTurnRequest r = Harness::request();
        r.contents.last() = QString(units, u'x');
        return r;
    };
    // Alone, a request larger than the bound still gets its turn.
    const QFuture<QVariantMap> large = h.queue.runSerializedOpenAiTurn(withBody(2 * 1024 * 1024));
    QVERIFY(!large.isFinished());
    QVERIFY(!h.queue.canAccept(Harness::request()));
    h.state.generating = false;
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("ok"));
    QVERIFY(finishes(large));
    QCOMPARE(h.queue.bytesHeld(), 0);

    // Beside others, a turn fits only within the bound: its body, then its
    // texts at two bytes a unit.
    h.state.generating = true;
    const qint64 small = ApiTurnQueue::heldBytes(Harness::request());
    h.run();
    QVERIFY(h.queue.canAccept(withBody(limits.maxHeldBytes - 2 * small)));
    QVERIFY(!h.queue.canAccept(withBody(limits.maxHeldBytes - 2 * small + 1)));
    QVERIFY(!h.queue.canAccept(withText((limits.maxHeldBytes - small) / 2)));
    QVERIFY(h.queue.canAccept(withText(100'000)));
    const QFuture<QVariantMap> refused = h.queue.runSerializedOpenAiTurn(withBody(limits.maxHeldBytes));
    QVERIFY(refused.isFinished());
    QCOMPARE(refused.result().value("error").toString(), QStringLiteral("Too many API requests are waiting; try again later"));
    h.state.generating = false;
}

void TestApiTurnQueue::retryAfterIsTheTimeTheQueueAheadTakes_data()
{
    QTest::addColumn<QList<int>>("timedMs");  // turns that ran before, how long each took
    QTest::addColumn<int>("waiting");         // turns behind the running one
    QTest::addColumn<int>("runningForMs");    // how long the running one has run
    QTest::addColumn<int>("seconds");
    QTest::newRow("nothing timed yet: 2 s a turn") << QList<int> {} << 3 << 0 << 8;
    QTest::newRow("one turn of 3 s") << QList<int> {3000} << 4 << 0 << 15;
    QTest::newRow("the median of three") << QList<int> {1000, 9000, 3000} << 2 << 0 << 9;
    QTest::newRow("the median of four") << QList<int> {1000, 2000, 4000, 9000} << 1 << 0 << 6;
    QTest::newRow("the running one half done") << QList<int> {4000} << 2 << 2000 << 10;
    QTest::newRow("the running one overdue") << QList<int> {4000} << 2 << 9000 << 8;
    QTest::newRow("rounded up") << QList<int> {1500} << 0 << 1400 << 1;
    QTest::newRow("nothing waits, the running one overdue") << QList<int> {500} << 0 << 5000 << 1;
    QTest::newRow("the last sixteen count") << (QList<int>(16, 90'000) + QList<int>(16, 1000)) << 9 << 0 << 10;
}

void TestApiTurnQueue::retryAfterIsTheTimeTheQueueAheadTakes()
{
    QFETCH(QList<int>, timedMs);
    QFETCH(int, waiting);
    QFETCH(int, runningForMs);
    QFETCH(int, seconds);
    qint64 clock = 1'000'000;
    ApiTurnQueue::Limits limits = fastLimits();
    limits.turnTimeoutMs = 600'000;
    limits.maxHeldBytes = 1024 * 1024;
    limits.clock = [&clock] { return clock; };
    Harness h(limits);
    QCOMPARE(h.queue.retryAfterSeconds(), 1); // nothing held
    for (const int ms : timedMs)
    {
        const QFuture<QVariantMap> turn = h.run();
        QVERIFY(QTest::qWaitFor([&] { return h.state.pendingApiTurns.size() == 1; }, 2000));
        clock += ms;
        h.worker->answer(h.worker->sent.last().requestId, QStringLiteral("ok"));
        QVERIFY(finishes(turn));
    }
    // A turn whose client left before it was sent tells nothing of how long one takes.
    bool gone = false;
    h.state.generating = true;
    const QFuture<QVariantMap> left = h.runLeaving(gone);
    QVERIFY(QTest::qWaitFor([&] { return h.queue.waitingTurns() == 0; }, 2000)); // giving way
    clock += 100'000;
    gone = true;
    QVERIFY(finishes(left));
    QVERIFY(leftWithoutATurn(left));
    h.state.generating = false;

    h.run();
    QVERIFY(QTest::qWaitFor([&] { return h.state.pendingApiTurns.size() == 1; }, 2000));
    for (int i = 0; i < waiting; ++i)
        h.run();
    clock += runningForMs;
    QCOMPARE(h.queue.retryAfterSeconds(), seconds);
}

void TestApiTurnQueue::retryAfterWeighsEachTurnAhead_data()
{
    // Turns that ran before: how long the client waited for each (a model
    // load included), what the engine says it took (0: it does not say), and
    // its body; then the turns held now.
    QTest::addColumn<QList<int>>("wallMs");
    QTest::addColumn<QList<int>>("engineMs");
    QTest::addColumn<QList<int>>("timedBodies");
    QTest::addColumn<int>("runningBody");
    QTest::addColumn<int>("runningForMs"); // since it was handed over
    QTest::addColumn<QList<int>>("waitingBodies");
    QTest::addColumn<int>("seconds");
    constexpr int K = 1024;
    constexpr int M = 1024 * 1024;
    QTest::newRow("a first turn's model load is not a turn's time")
        << QList<int> {61'000} << QList<int> {2000} << QList<int> {0} << 0 << 0 << QList<int> {0, 0} << 6;
    QTest::newRow("the engine's times, loads left out")
        << QList<int> {61'000, 4000, 3000} << QList<int> {3000, 3000, 3000} << QList<int> {0, 0, 0} << 0 << 0
        << QList<int> {0} << 6;
    QTest::newRow("without the engine's time, from the hand-over")
        << QList<int> {3000} << QList<int> {0} << QList<int> {0} << 0 << 0 << QList<int> {0} << 6;
    QTest::newRow("small turns take the typical time")
        << QList<int> {2000, 2000} << QList<int> {0, 0} << QList<int> {K, 2 * K} << K << 0 << QList<int> {100, 1500} << 6;
    // A turn holds its body and 16,438 bytes more here (texts and its share).
    // 2 s for the running turn, and 4 times that for one holding 4 times as much.
    QTest::newRow("a larger turn ahead takes longer in proportion")
        << QList<int> {2000} << QList<int> {0} << QList<int> {0} << 0 << 0 << QList<int> {3 * 16'438} << 10;
    // The engine cuts a prompt to its context: eight typical turns at most.
    QTest::newRow("a huge turn ahead takes no more than eight typical ones")
        << QList<int> {2000} << QList<int> {0} << QList<int> {0} << 0 << 0 << QList<int> {8 * M} << 18;
    QTest::newRow("a huge running turn, part done")
        << QList<int> {1000} << QList<int> {0} << QList<int> {0} << 4 * M << 3000 << QList<int> {} << 5;
    QTest::newRow("sizes of the timed turns are the measure")
        << QList<int> {40'000} << QList<int> {0} << QList<int> {4 * M} << 4 * M << 0 << QList<int> {4 * M, 0} << 120;
}

void TestApiTurnQueue::retryAfterWeighsEachTurnAhead()
{
    QFETCH(QList<int>, wallMs);
    QFETCH(QList<int>, engineMs);
    QFETCH(QList<int>, timedBodies);
    QFETCH(int, runningBody);
    QFETCH(int, runningForMs);
    QFETCH(QList<int>, waitingBodies);
    QFETCH(int, seconds);
    qint64 clock = 1'000'000;
    ApiTurnQueue::Limits limits = fastLimits();
    limits.turnTimeoutMs = 600'000;
    limits.maxHeldBytes = 1024 * 1024 * 1024;
    limits.clock = [&clock] { return clock; };
    Harness h(limits);
    const auto withBody = [](qint64 bytes) {
        ApiTurnRequest r = Harness::request();
        r.bodyBytes = bytes;
        return r;
    };
    for (qsizetype i = 0; i < wallMs.size(); ++i)
    {
        const QFuture<QVariantMap> turn = h.queue.runSerializedOpenAiTurn(withBody(timedBodies.at(i)));
        QVERIFY(QTest::qWaitFor([&] { return h.state.pendingApiTurns.size() == 1; }, 2000));
        clock += wallMs.at(i);
        h.worker->engineSec = engineMs.at(i) > 0 ? std::optional<double>(engineMs.at(i) / 1000.0) : std::nullopt;
        h.worker->answer(h.worker->sent.last().requestId, QStringLiteral("ok"));
        QVERIFY(finishes(turn));
    }
    h.queue.runSerializedOpenAiTurn(withBody(runningBody));
    QVERIFY(QTest::qWaitFor([&] { return h.state.pendingApiTurns.size() == 1; }, 2000));
    for (const int body : waitingBodies)
        h.queue.runSerializedOpenAiTurn(withBody(body));
    clock += runningForMs;
    QCOMPARE(h.queue.retryAfterSeconds(), seconds);
}

QTEST_MAIN(TestApiTurnQueue)
#include "testapiturnqueue.moc"
