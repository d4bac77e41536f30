// Clients that leave at a chosen point of an answer the bridge writes after an
// asynchronous step, with the event loop driven one turn at a time, so that
// the bridge sees the departure exactly there, on any machine:
// - while the step is held: the connection's end is seen before the answer
//   is ready;
// - as the answer goes out: the end is seen right after the answer is written
//   and before the server reads the request pipelined behind it. Qt's server
//   then still reads that request from its buffer, after its connection is
//   gone; an answer kept for it outlives the server's stream, and writing it
//   (or letting it go) touches freed memory.
// The steps: the models list and the health reply (built on a pool thread,
// held here), plain and streamed completions (held by the worker), a
// completion queued behind another client's turn, and one giving way to the
// chat. Run under the sanitizers.
#include <QPointer>
#include <QTest>
#include <QThreadPool>

#include "bridgeharness.h"
#include "departingclient.h"
#include "heldstep.h"
#include "loopturns.h"

CORVANE_ASAN_FILL_FREED

using namespace departing;
using namespace loopturns;

namespace
{
    enum class Step
    {
        ModelList, // GET /v1/models
        Health,    // GET /health
        Completion,
        Streamed,
        Queued,    // behind another client's turn
        GivingWay, // while the chat generates
    };
    constexpr Step AllSteps[] = {Step::ModelList, Step::Health, Step::Completion,
                                 Step::Streamed,  Step::Queued, Step::GivingWay};

    enum class Leave
    {
        WhileHeld,       // seen before the step ends
        AsAnswerGoesOut, // seen between the answer and the next request
    };

    const char *stepName(Step s)
    {
        constexpr const char *names[] = {"models list", "health", "completion", "streamed", "queued", "giving way"};
        return names[int(s)];
    }

    bool isList(Step s)
    {
        return (s == Step::ModelList) || (s == Step::Health);
    }

    QByteArray requestFor(quint16 port, Step step, const QByteArray &text)
    {
        if (step == Step::ModelList)
            return rawHttpRequest(port, "GET", "/v1/models");
        if (step == Step::Health)
            return rawHttpRequest(port, "GET", "/health");
        return rawCompletionRequest(port, text, step == Step::Streamed);
    }

    qsizetype sentWith(const FakeApiWorker &worker, const QString &text)
    {
        qsizetype n = 0;
        for (const FakeApiWorker::Sent &sent : worker.sent)
            n += (!sent.contents.isEmpty() && (sent.contents.last() == text)) ? 1 : 0;
        return n;
    }

    std::optional<QString> requestIdOf(const FakeApiWorker &worker, const QString &text)
    {
        for (const FakeApiWorker::Sent &sent : worker.sent)
            if (!sent.contents.isEmpty() && (sent.contents.last() == text))
                return sent.requestId;
        return std::nullopt;
    }
}

class TestAnswersAfterLeaving final : public QObject
{
    Q_OBJECT

private slots:
    void leavingAtAStep_data();
    void leavingAtAStep();
};

void TestAnswersAfterLeaving::leavingAtAStep_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<bool>("reset");
    for (const Step step : AllSteps)
        for (const Leave leave : {Leave::WhileHeld, Leave::AsAnswerGoesOut})
            for (const bool reset : {false, true})
                QTest::addRow("%s, %s, %s", stepName(step), leave == Leave::WhileHeld ? "while held" : "as it goes out",
                              reset ? "RST" : "FIN")
                    << step << leave << reset;
}

void TestAnswersAfterLeaving::leavingAtAStep()
{
    QFETCH(Step, step);
    QFETCH(Leave, leave);
    QFETCH(bool, reset);

    // The models folder is listed on the pool thread once the test lets it.
    auto held = std::make_shared<HeldStep>();
    Harness h(4096, UsbBridge::Settings {}.queue.maxHeldBytes, 15'000, [held](UsbBridge::Settings &settings) {
        settings.listModels = [held](const QString &folder) {
            held->enter();
            return listInstalledBridgeModelNames(folder);
        };
    });
    h.worker->autoAnswer.reset();
    const quint16 port = h.bridge->servingPort();
    QVERIFY(port != 0);

    // Another client's turn ahead, held by the worker.
    int ahead = -1;
    QTcpSocket *aheadLink = nullptr;
    if (step == Step::Queued)
    {
        ahead = connectLoopback(port);
        QVERIFY(ahead >= 0);
        sendAll(ahead, requestFor(port, Step::Completion, "ahead"));
        QVERIFY(QTest::qWaitFor([&] { return sentWith(*h.worker, "ahead") == 1; }, 20000));
        aheadLink = serverEnd(h.state.httpServer);
    }
    if (step == Step::GivingWay)
        h.state.generating = true;

    // The step's request and, pipelined behind it in the same send, one more
    // that waits too.
    const int client = connectLoopback(port);
    QVERIFY(client >= 0);
    const Step second = isList(step) ? step : Step::Completion;
    sendAll(client, requestFor(port, step, "first") + requestFor(port, second, "second"));
    const auto firstHeld = [&] {
        if (isList(step))
            return held->entered() == 1;
        if (step == Step::Completion || step == Step::Streamed)
            return sentWith(*h.worker, "first") == 1;
        if (step == Step::Queued)
            return h.bridge->queue().waitingTurns() == 1;
        return h.bridge->queue().bytesHeld() > 0; // giving way
    };
    QVERIFY(QTest::qWaitFor(firstHeld, 20000));
    const QPointer<QTcpSocket> link = serverEnd(h.state.httpServer, aheadLink);
    QVERIFY(link);
    const int linkFd = int(link->socketDescriptor());

    // What ends the step: the list opened, the worker's answer, the turn
    // ahead answered or the chat done. Posted, as a pool thread or the worker
    // hands a result over.
    const auto post = [&](auto what) { QMetaObject::invokeMethod(h.worker, what, Qt::QueuedConnection); };
    const auto answerFirst = [&] {
        const std::optional<QString> id = requestIdOf(*h.worker, "first");
        QVERIFY(id);
        post([&h, id = *id] { h.worker->answer(id, "first"); });
    };

    if (leave == Leave::WhileHeld)
    {
        closeSocket(client, reset);
        QVERIFY(QTest::qWaitFor([&] { return !link || (link->state() != QAbstractSocket::ConnectedState); }, 20000));
        if (isList(step))
        {
            held->release();
            QThreadPool::globalInstance()->waitForDone();
        }
        else if (step == Step::Queued)
            post([&h] { h.worker->answer(*requestIdOf(*h.worker, "ahead"), "ahead"); });
        else if (step == Step::GivingWay)
            h.state.generating = false;
        else
            answerFirst();
    }
    else
    {
        // The turn itself must be with the worker first: its answer is what
        // is written as the client goes.
        if (step == Step::Queued)
            post([&h] { h.worker->answer(*requestIdOf(*h.worker, "ahead"), "ahead"); });
        if (step == Step::GivingWay)
            h.state.generating = false;
        QVERIFY(QTest::qWaitFor([&] { return isList(step) || sentWith(*h.worker, "first") == 1; }, 20000));

        closeSocket(client, reset);
        QVERIFY2(turnUntil([&] { return peerClosed(linkFd); }), "the gate never closed its link");
        QVERIFY2(link && (link->state() == QAbstractSocket::ConnectedState), "the server saw the end too early");
        if (isList(step))
        {
            held->release();
            QThreadPool::globalInstance()->waitForDone(); // its result is posted now
        }
        else
            answerFirst();
    }

    // The server lets the connection go; whatever else the bridge took from
    // it is then answered (to nobody).
    QVERIFY(runUntil([&] { return !link; }));
    held->release();
    qsizetype answered = 0;
    for (const FakeApiWorker::Sent &sent : std::as_const(h.worker->sent))
        answered += (sent.contents.last() == "first" || sent.contents.last() == "ahead") ? 1 : 0;
    QVERIFY(runUntil([&] {
        QThreadPool::globalInstance()->waitForDone();
        for (; answered < h.worker->sent.size(); ++answered)
            post([&h, sent = h.worker->sent[answered]] { h.worker->answer(sent.requestId, sent.contents.last()); });
        return h.state.pendingApiTurns.isEmpty() && (h.bridge->queue().waitingTurns() == 0)
            && (h.bridge->queue().bytesHeld() == 0);
    }));
    // The last answers posted from the pool go out now.
    QCoreApplication::sendPostedEvents();

    // The request behind the one the client left in was never taken: it came
    // after its client had gone.
    if (isList(step))
        QCOMPARE(held->entered(), 1);
    QCOMPARE(sentWith(*h.worker, "second"), 0);
    // A turn whose client left while it waited was never sent.
    if ((leave == Leave::WhileHeld) && ((step == Step::Queued) || (step == Step::GivingWay)))
        QCOMPARE(sentWith(*h.worker, "first"), 0);

    if (ahead >= 0)
        closeSocket(ahead, false);
    QCOMPARE(h.get("/health").status, 200);
}

// No GUI: the glib event loop, as the desktop app runs it.
QTEST_GUILESS_MAIN(TestAnswersAfterLeaving)
#include "testanswersafterleaving.moc"

