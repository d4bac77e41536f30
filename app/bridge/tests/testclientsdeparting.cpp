// Clients that end their connection (FIN or reset) at every step of every
// answer the bridge writes after waiting for something: the models list and
// the health reply (read on a pool thread), plain and streamed completions,
// completions queued behind another, and completions giving way to the chat.
// Before the write, after the head, inside the body, and between pipelined
// answers. Then a seeded soak of 10,000 departures at random points. Run
// under the sanitizers: a responder written to, or let go, after its
// connection is gone shows up here.
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <QFile>
#include <QTest>
#include <QTimer>

#include "bridgeharness.h"
#include "departingclient.h"
#include "loopturns.h"

CORVANE_ASAN_FILL_FREED

using namespace departing;

namespace
{
    enum class Answer
    {
        ModelList,  // GET /v1/models, a missing route and /health in turn
        Completion, // a plain completion
        Streamed,   // an event stream
        Queued,     // completions behind one another (the worker answers late)
        GivingWay,  // completions while the chat generates on and off
    };
    constexpr Answer AllAnswers[] = {Answer::ModelList, Answer::Completion, Answer::Streamed, Answer::Queued,
                                     Answer::GivingWay};

    enum class Leave
    {
        BeforeWrite,      // sends and closes at once
        AfterHead,        // reads the reply's head
        InsideBody,       // reads the head and a few bytes of the body
        BetweenPipelined, // pipelines ten requests, reads 500 bytes
    };
    constexpr Leave AllLeaves[] = {Leave::BeforeWrite, Leave::AfterHead, Leave::InsideBody, Leave::BetweenPipelined};

    const char *answerName(Answer a)
    {
        constexpr const char *names[] = {"models list", "completion", "streamed", "queued", "giving way"};
        return names[int(a)];
    }
    const char *leaveName(Leave l)
    {
        constexpr const char *names[] = {"before the write", "after the head", "inside the body", "between pipelined"};
        return names[int(l)];
    }

    QByteArray requestFor(quint16 port, Answer answer, int turn, int index)
    {
        // The lists are written later, a missing route at once: a reset
        // then meets the server both inside and between answers.
        if (answer == Answer::ModelList)
        {
            constexpr const char *paths[] = {"/v1/models", "/missing", "/health"};
            return rawHttpRequest(port, "GET", paths[index % 3]);
        }
        return rawCompletionRequest(port, "turn " + QByteArray::number(turn) + '.' + QByteArray::number(index),
                                    answer == Answer::Streamed);
    }

    // One connection that ends as `leave` says.
    void departOnce(quint16 port, Answer answer, Leave leave, bool reset, int turn, std::atomic<int> &refused)
    {
        const int fd = connectLoopback(port);
        if (fd < 0)
        {
            ++refused;
            return;
        }
        // Leaving at once, it leaves a pipeline behind as often as not.
        const int requests = ((leave == Leave::BetweenPipelined) || (leave == Leave::BeforeWrite && turn % 2 == 0)) ? 10 : 1;
        QByteArray bytes;
        for (int i = 0; i < requests; ++i)
            bytes += requestFor(port, answer, turn, i);
        sendAll(fd, bytes);
        switch (leave)
        {
        case Leave::BeforeWrite: break;
        case Leave::AfterHead: (void)readUntil(fd, [](const QByteArray &r) { return headEnd(r) >= 0; }); break;
        case Leave::InsideBody:
            (void)readUntil(fd, [](const QByteArray &r) { return headEnd(r) >= 0 && r.size() > headEnd(r) + 10; });
            break;
        case Leave::BetweenPipelined:
            (void)readUntil(fd, [](const QByteArray &r) { return r.size() >= 500; });
            break;
        }
        closeSocket(fd, reset);
    }

    // The chat generating on and off (on one tick in `period`), so
    // completions give way at random steps.
    struct ChatOnAndOff
    {
        explicit ChatOnAndOff(CorvaneMainShellState &state, int period = 2)
        {
            timer.setInterval(7);
            QObject::connect(&timer, &QTimer::timeout, [&state, period, tick = 0]() mutable {
                state.generating = (++tick % period) == 0;
            });
            timer.start();
        }
        ~ChatOnAndOff() { timer.stop(); }
        QTimer timer;
    };

    void makeModels(const Harness &h, int count)
    {
        // Enough files that the list takes a while on its pool thread.
        for (int i = 0; i < count; ++i)
        {
            QFile file(h.state.modelsDirPath() + QStringLiteral("/model-%1.gguf").arg(i));
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot make a model file");
        }
    }

    void prepare(Harness &h, Answer answer, std::unique_ptr<ChatOnAndOff> &chat)
    {
        h.worker->autoAnswer.reset();
        h.worker->echoFromThreadAfterMs = (answer == Answer::Queued) ? 3 : 0;
        if (answer == Answer::GivingWay)
            chat = std::make_unique<ChatOnAndOff>(h.state);
    }

    // The bridge still serves, every turn has ended, and none was sent twice.
    void checkAfterwards(Harness &h, std::unique_ptr<ChatOnAndOff> &chat)
    {
        chat.reset();
        h.state.generating = false;
        QCOMPARE(h.get("/health").status, 200);
        QVERIFY(QTest::qWaitFor(
            [&] { return h.state.pendingApiTurns.isEmpty() && h.bridge->queue().waitingTurns() == 0; }, 20000));
        std::set<QString> contents;
        for (const FakeApiWorker::Sent &sent : std::as_const(h.worker->sent))
            QVERIFY2(contents.insert(sent.contents.last()).second, qPrintable(sent.contents.last()));
        const RawHttpReply after = h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"after"}]})");
        QCOMPARE(after.status, 200);
        QVERIFY(after.body.contains("\"content\":\"after\""));
    }
}

class TestClientsDeparting final : public QObject
{
    Q_OBJECT

private slots:
    void leavingAtEveryStep_data();
    void leavingAtEveryStep();
    void tenThousandDepartures();
};

void TestClientsDeparting::leavingAtEveryStep_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<bool>("reset");
    for (const Answer answer : AllAnswers)
        for (const Leave leave : AllLeaves)
            for (const bool reset : {false, true})
                QTest::addRow("%s, %s, %s", answerName(answer), leaveName(leave), reset ? "RST" : "FIN")
                    << answer << leave << reset;
}

void TestClientsDeparting::leavingAtEveryStep()
{
    QFETCH(Answer, answer);
    QFETCH(Leave, leave);
    QFETCH(bool, reset);
    constexpr int Threads = 4;
    constexpr int ConnectionsPerThread = 25;

    Harness h;
    // Few models: the lists are written at once, so a client's reset lands
    // between one answer and the next as often as inside one.
    makeModels(h, 3);
    std::unique_ptr<ChatOnAndOff> chat;
    prepare(h, answer, chat);
    const quint16 port = h.bridge->servingPort();
    QVERIFY(port != 0);

    std::atomic<int> refused {0};
    std::atomic<int> finished {0};
    std::vector<std::jthread> clients;
    for (int t = 0; t < Threads; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < ConnectionsPerThread; ++i)
                departOnce(port, answer, leave, reset, t * 1000 + i, refused);
            ++finished;
        });
    // The bridge serves on this thread while the clients run, in the event
    // loop as the app runs it: QTest::qWaitFor would sleep between its turns.
    QVERIFY(loopturns::runUntil([&] { return finished == Threads; }, 120000));
    clients.clear();
    QCOMPARE(refused.load(), 0);
    checkAfterwards(h, chat);
}

void TestClientsDeparting::tenThousandDepartures()
{
    constexpr int Threads = 8;
    constexpr int Departures = 10'000;
    // Bounded: a minute or two on a quiet machine, under ASan; the bound leaves
    // room for a busy one.
    constexpr int BudgetMs = 900'000;

    Harness h;
    makeModels(h, 50);
    std::unique_ptr<ChatOnAndOff> chat;
    // Answered on the next turn of the event loop (no thread per answer:
    // thousands of them would cost more than the bridge); turns still queue
    // behind one another as the clients send at once.
    h.worker->autoAnswer = QStringLiteral("soak");
    // Rarely on: every turn that gives way waits a whole step.
    chat = std::make_unique<ChatOnAndOff>(h.state, 8);
    const quint16 port = h.bridge->servingPort();

    std::atomic<int> refused {0};
    std::atomic<int> taken {0};
    std::atomic<int> finished {0};
    std::vector<std::jthread> clients;
    for (int t = 0; t < Threads; ++t)
        clients.emplace_back([&, t] {
            std::mt19937 random(unsigned(20261217 + t)); // seeded: a failure replays
            for (int turn = taken++; turn < Departures; turn = taken++)
            {
                const Answer answer = AllAnswers[random() % std::size(AllAnswers)];
                const Leave leave = AllLeaves[random() % std::size(AllLeaves)];
                departOnce(port, answer, leave, (random() % 2) == 0, turn, refused);
            }
            ++finished;
        });
    QElapsedTimer clock;
    clock.start();
    int told = 0;
    QVERIFY2(loopturns::runUntil([&] {
        if (taken >= told + 2000)
            qInfo("%d departures after %lld ms", told = taken.load(), qlonglong(clock.elapsed()));
        return finished == Threads;
    }, BudgetMs), "the departures took too long");
    clients.clear();
    qInfo("%d departures in %lld ms, %lld turns sent", Departures, qlonglong(clock.elapsed()),
          qlonglong(h.worker->sent.size()));
    QCOMPARE(refused.load(), 0);
    h.worker->autoAnswer.reset(); // the last check reads its own text back
    h.worker->echoFromThreadAfterMs = 0;
    checkAfterwards(h, chat);
}

// No GUI: a core application runs the glib event loop, as the desktop app
// does (the offscreen platform runs another), so socket and posted events
// come in the order they come there.
QTEST_GUILESS_MAIN(TestClientsDeparting)
#include "testclientsdeparting.moc"
