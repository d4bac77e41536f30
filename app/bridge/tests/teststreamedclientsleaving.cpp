// Many streamed completions back to back while their clients leave at every
// point of the reply (before it, after the first event, inside an event,
// after the last), among plain completions and health probes, with the
// worker answering from its own thread. Run under the sanitizers: a responder
// or socket used after its connection is gone shows up here.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <QTest>

#include "bridgeharness.h"
#include "departingclient.h"
#include "loopturns.h"

CORVANE_ASAN_FILL_FREED

using namespace departing;

namespace
{
    // How a client ends its exchange.
    enum class Leave
    {
        BeforeReply,     // sends the request and closes at once
        WhileWaiting,    // closes after a short wait, likely while the turn runs
        AfterFirstEvent, // reads the head and the first event, then closes
        InsideEvent,     // reads the head and a few bytes of the body
        AfterLast,       // reads up to data: [DONE]
        PlainCompletion, // a whole non-streamed completion
        Health,          // a whole GET /health
    };
    constexpr Leave AllWays[] = {Leave::BeforeReply, Leave::WhileWaiting, Leave::AfterFirstEvent, Leave::InsideEvent,
                                 Leave::AfterLast,   Leave::PlainCompletion, Leave::Health};

    struct Tally
    {
        std::atomic<int> exchanges {0};
        std::atomic<int> fullReplies {0};  // whole replies read and checked
        std::atomic<int> badReplies {0};   // a whole reply that was not what it should be
        std::atomic<int> refused {0};      // could not connect (the server was gone)
    };

    // `closing`: the request asks the server to close after its reply.
    QByteArray requestFor(quint16 port, Leave leave, int turn, bool closing = false)
    {
        QByteArray request = (leave == Leave::Health)
            ? rawHttpRequest(port, "GET", "/health")
            : rawCompletionRequest(port, "turn " + QByteArray::number(turn), leave != Leave::PlainCompletion);
        if (closing)
            request.insert(request.indexOf("\r\n") + 2, "Connection: close\r\n");
        return request;
    }

    bool replyFits(const QByteArray &reply, Leave leave, int turn)
    {
        if (!reply.startsWith("HTTP/1.1 200 "))
            return false;
        if (leave == Leave::Health)
            return reply.contains("{\"ok\":true,");
        const bool ownText = reply.contains("\"content\":\"turn " + QByteArray::number(turn) + '"');
        return ownText && ((leave == Leave::PlainCompletion) || reply.endsWith("data: [DONE]\n\n"));
    }

    // One connection: `kept` whole exchanges on it (kept alive), then one that
    // ends as `last` says; `pipelined` writes the last two requests in one
    // send; `closing` has the last request ask the server to close after it.
    void oneSession(quint16 port, int kept, Leave last, bool pipelined, bool closing, bool reset, int &turn,
                    Tally &tally)
    {
        const int fd = connectLoopback(port);
        if (fd < 0)
        {
            ++tally.refused;
            return;
        }
        QByteArray pending; // bytes read past the reply before
        std::mt19937 random {unsigned(turn)};
        const auto whole = [&](Leave leave, int t) {
            QByteArray got = pending + readUntil(fd, [&](const QByteArray &r) { return wholeReply(pending + r) >= 0; });
            const qsizetype size = wholeReply(got);
            ++((size >= 0 && replyFits(got.left(size), leave, t)) ? tally.fullReplies : tally.badReplies);
            pending = (size >= 0) ? got.mid(size) : QByteArray();
            return size >= 0;
        };
        for (int i = 0; i < kept; ++i)
        {
            ++tally.exchanges;
            const Leave leave = (random() % 2) ? Leave::AfterLast : AllWays[5 + random() % 2];
            const int t = turn++;
            QByteArray request = requestFor(port, leave, t);
            const int next = turn;
            if (pipelined && (i == kept - 1))
                request += requestFor(port, last, next, closing);
            (void)::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            if (!whole(leave, t))
                break;
        }
        ++tally.exchanges;
        const int t = turn++;
        if (!pipelined || kept == 0)
        {
            const QByteArray request = requestFor(port, last, t, closing);
            (void)::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        }
        switch (last)
        {
        case Leave::BeforeReply: break;
        case Leave::WhileWaiting: std::this_thread::sleep_for(std::chrono::milliseconds(t % 4)); break;
        case Leave::AfterFirstEvent:
            (void)readUntil(fd, [&](const QByteArray &r) {
                const QByteArray all = pending + r;
                return headEnd(all) >= 0 && all.indexOf("\n\n", headEnd(all) + 4) >= 0;
            });
            break;
        case Leave::InsideEvent:
            (void)readUntil(fd, [&](const QByteArray &r) {
                const QByteArray all = pending + r;
                return headEnd(all) >= 0 && all.size() > headEnd(all) + 10;
            });
            break;
        case Leave::AfterLast:
        case Leave::PlainCompletion:
        case Leave::Health: (void)whole(last, t); break;
        }
        closeSocket(fd, reset);
    }
}

class TestStreamedClientsLeaving final : public QObject
{
    Q_OBJECT

private slots:
    void streamedCompletionsWithClientsLeaving_data();
    void streamedCompletionsWithClientsLeaving();
};

void TestStreamedClientsLeaving::streamedCompletionsWithClientsLeaving_data()
{
    QTest::addColumn<int>("answerMs");
    QTest::newRow("worker answers at once") << 0;
    QTest::newRow("worker answers after 1 ms") << 1;
    QTest::newRow("worker answers after 3 ms") << 3;
}

void TestStreamedClientsLeaving::streamedCompletionsWithClientsLeaving()
{
    QFETCH(int, answerMs);
    constexpr int ClientThreads = 6;
    constexpr int SessionsPerThread = 80;

    Harness h;
    h.worker->autoAnswer.reset();
    h.worker->echoFromThreadAfterMs = answerMs;
    const quint16 port = h.bridge->servingPort();
    QVERIFY(port != 0);

    Tally tally;
    std::atomic<int> finished {0};
    std::vector<std::jthread> clients;
    for (int c = 0; c < ClientThreads; ++c)
    {
        clients.emplace_back([&, c] {
            std::mt19937 random(unsigned(c * 7919 + answerMs));
            int turn = c * 100000;
            for (int i = 0; i < SessionsPerThread; ++i)
            {
                const Leave last = AllWays[random() % std::size(AllWays)];
                const int kept = int(random() % 3);
                const bool pipelined = (random() % 4) == 0, closing = (random() % 4) == 0, reset = (random() % 3) == 0;
                oneSession(port, kept, last, pipelined, closing, reset, turn, tally);
            }
            ++finished;
        });
    }
    // The bridge serves on this thread while the clients run, in the event
    // loop as the app runs it: QTest::qWaitFor would sleep between its turns.
    QVERIFY(loopturns::runUntil([&] { return finished == ClientThreads; }, 240000));
    clients.clear();

    qInfo("%d exchanges, %d whole replies checked, %d bad, %d refused, %lld turns sent", tally.exchanges.load(),
          tally.fullReplies.load(), tally.badReplies.load(), tally.refused.load(), qlonglong(h.worker->sent.size()));
    QCOMPARE(tally.refused.load(), 0);
    QCOMPARE(tally.badReplies.load(), 0);
    QVERIFY(tally.fullReplies.load() > 0);
    // Still serving, and every turn has ended.
    QCOMPARE(rawHttp(port, "GET", "/health").status, 200);
    QVERIFY(QTest::qWaitFor([&] { return h.state.pendingApiTurns.isEmpty() && h.bridge->queue().waitingTurns() == 0; }, 10000));
}

QTEST_MAIN(TestStreamedClientsLeaving)
#include "teststreamedclientsleaving.moc"
