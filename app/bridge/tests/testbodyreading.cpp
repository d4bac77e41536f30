// A completion's body is read on the bridge's reading thread, not the UI
// thread: with the read held, /health still answers; bodies that came later
// wait behind it and their turns keep the order the bodies came in; a client
// that leaves while its body is read gets no turn and no reply, and a stop
// meanwhile leaves nothing behind. Run under the sanitizers.
#include <QPointer>
#include <QTest>

#include "bridgeharness.h"
#include "departingclient.h"
#include "heldstep.h"
#include "loopturns.h"

CORVANE_ASAN_FILL_FREED

using namespace departing;
using namespace loopturns;

namespace
{
    // A bridge whose first `holding` body reads wait for the test.
    struct HeldReads
    {
        explicit HeldReads(int holding)
            : reading(std::make_shared<HeldStep>(holding))
            , h(4096, UsbBridge::Settings {}.queue.maxHeldBytes, 15'000,
                [step = reading](UsbBridge::Settings &settings) {
                    settings.readCompletion = [step](const QByteArray &body) {
                        step->enter();
                        return readCompletionBody(body);
                    };
                })
        {
        }
        // Released before the bridge goes: its reading thread is joined then.
        ~HeldReads() { reading->release(); }

        // A new connection that sends `bytes`, once the read of the first
        // body is held; -1 when it cannot connect or the read never comes.
        int sendAndHold(const QByteArray &bytes)
        {
            const int fd = connectLoopback(h.bridge->servingPort());
            if (fd < 0)
                return -1;
            sendAll(fd, bytes);
            if (!QTest::qWaitFor([&] { return reading->entered() == 1; }, 20000))
            {
                closeSocket(fd, false);
                return -1;
            }
            return fd;
        }

        std::shared_ptr<HeldStep> reading;
        Harness h;
    };

    // A completion sent now is answered, and is the only turn ever sent: its
    // body is read after the ones before it, so they have all been let go.
    void checkOnlyAfter(Harness &h)
    {
        const RawHttpReply after =
            h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"after"}]})");
        QCOMPARE(after.status, 200);
        QCOMPARE(h.worker->sent.size(), 1);
        QCOMPARE(h.worker->sent.front().contents.last(), QStringLiteral("after"));
        QCOMPARE(h.bridge->queue().bytesHeld(), 0);
    }

    QByteArray lastContent(const FakeApiWorker::Sent &sent)
    {
        return sent.contents.isEmpty() ? QByteArray() : sent.contents.last().toUtf8();
    }
}

class TestBodyReading final : public QObject
{
    Q_OBJECT

private slots:
    void uiServesWhileABodyIsRead();
    void leavingWhileTheBodyIsRead_data();
    void leavingWhileTheBodyIsRead();
    void stopWhileABodyIsRead();
};

void TestBodyReading::uiServesWhileABodyIsRead()
{
    HeldReads held(1);
    Harness &h = held.h;
    const quint16 port = h.bridge->servingPort();
    const int first = held.sendAndHold(rawCompletionRequest(port, "first"));
    QVERIFY(first >= 0);

    // The UI thread is free: health and the models list answer meanwhile.
    QCOMPARE(h.get("/health").status, 200);
    QCOMPARE(h.get("/v1/models").status, 200);

    // Later bodies wait behind the one being read, on other connections too.
    // Each is taken before a request sent after it is answered.
    const int second = connectLoopback(port);
    const int third = connectLoopback(port);
    QVERIFY((second >= 0) && (third >= 0));
    sendAll(second, rawCompletionRequest(port, "second", true));
    QCOMPARE(h.get("/health").status, 200);
    sendAll(third, rawCompletionRequest(port, "third"));
    QCOMPARE(h.get("/health").status, 200);
    QVERIFY(h.worker->sent.isEmpty());

    held.reading->release();
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 3; }, 20000));
    QCOMPARE(lastContent(h.worker->sent[0]), QByteArray("first"));
    QCOMPARE(lastContent(h.worker->sent[1]), QByteArray("second"));
    QCOMPARE(lastContent(h.worker->sent[2]), QByteArray("third"));
    for (const int fd : {first, second, third})
    {
        // Read while the bridge serves on this thread.
        QByteArray reply;
        (void)QTest::qWaitFor([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
                reply.append(buffer, n);
            return (wholeReply(reply) > 0) || reply.contains("data: [DONE]");
        }, 20000);
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        closeSocket(fd, false);
    }
}

void TestBodyReading::leavingWhileTheBodyIsRead_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<bool>("pipelined"); // a second completion behind it
    for (const bool reset : {false, true})
        for (const bool stream : {false, true})
            for (const bool pipelined : {false, true})
                QTest::addRow("%s, %s%s", reset ? "RST" : "FIN", stream ? "streamed" : "plain",
                              pipelined ? ", pipelined" : "")
                    << reset << stream << pipelined;
}

void TestBodyReading::leavingWhileTheBodyIsRead()
{
    QFETCH(bool, reset);
    QFETCH(bool, stream);
    QFETCH(bool, pipelined);

    HeldReads held(1);
    Harness &h = held.h;
    const quint16 port = h.bridge->servingPort();
    const int client =
        held.sendAndHold(rawCompletionRequest(port, "gone", stream) + (pipelined ? rawCompletionRequest(port, "behind") : QByteArray()));
    QVERIFY(client >= 0);
    const QPointer<QTcpSocket> link = serverEnd(h.state.httpServer);
    QVERIFY(link);

    closeSocket(client, reset);
    QVERIFY(QTest::qWaitFor([&] { return !link || (link->state() != QAbstractSocket::ConnectedState); }, 20000));
    held.reading->release();

    // The reply is dropped and the server lets the connection go; no turn
    // was queued for it.
    QVERIFY(runUntil([&] { return !link; }));
    QCOMPARE(held.reading->entered(), 1);
    QVERIFY(h.worker->sent.isEmpty());
    QCOMPARE(h.bridge->queue().waitingTurns(), 0);
    QCOMPARE(h.bridge->queue().bytesHeld(), 0);
    checkOnlyAfter(h);
}

void TestBodyReading::stopWhileABodyIsRead()
{
    HeldReads held(1);
    Harness &h = held.h;
    const int client = held.sendAndHold(rawCompletionRequest(h.bridge->servingPort(), "stopped"));
    QVERIFY(client >= 0);

    h.bridge->stopUsbBridgeServer();
    held.reading->release();
    h.bridge->startUsbBridgeServer();
    checkOnlyAfter(h);
    closeSocket(client, false);
}

// No GUI: the glib event loop, as the desktop app runs it.
QTEST_GUILESS_MAIN(TestBodyReading)
#include "testbodyreading.moc"
