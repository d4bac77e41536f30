// The gate's request framer: what it passes on for well-formed requests, and
// the refusal for each way a head or body can be malformed or ambiguous.
// Every row is fed whole and again one byte at a time: bytes that trickle in
// must frame the same way.
#include <QTest>

#include "bridge/wire/requestframer.h"
#include "bridge/wire/responseframer.h"

Q_DECLARE_METATYPE(Refusal)

namespace
{
    constexpr qint64 BodyLimit = 64;

    struct Outcome
    {
        QByteArrayList requests;
        QList<bool> heads;        // each request sent as HEAD
        QList<bool> closesAfter;  // each request the last of its connection
        std::optional<Refusal> refusal;
        bool awaitsContinue = false;
    };

    Outcome frame(const QByteArray &input, bool byteByByte)
    {
        RequestFramer framer({.maxHeadBytes = 256, .maxFields = 4, .maxBodyBytes = BodyLimit});
        Outcome out;
        const auto take = [&] {
            while (const std::optional<RequestFramer::Request> request = framer.takeRequest())
            {
                out.requests.append(request->bytes);
                out.heads.append(request->head);
                out.closesAfter.append(request->closesAfter);
            }
            out.awaitsContinue = out.awaitsContinue || framer.awaitsContinue();
        };
        if (byteByByte)
        {
            for (const char c : input)
            {
                framer.append(QByteArrayView(&c, 1));
                take();
            }
        }
        else
        {
            framer.append(input);
            take();
        }
        out.refusal = framer.refusal();
        return out;
    }

    const QByteArray Get = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8072\r\n\r\n";
}

class TestRequestFramer final : public QObject
{
    Q_OBJECT

private slots:
    void wellFormedRequestsPassInPlainForm_data();
    void wellFormedRequestsPassInPlainForm();
    void malformedOrAmbiguousRequestsAreRefused_data();
    void malformedOrAmbiguousRequestsAreRefused();
    void continueIsOwedOnlyBeforeTheBody();
    void theClientSaysWhichRequestIsLast_data();
    void theClientSaysWhichRequestIsLast();
    void repliesAreFollowedToTheirEnd();
    void repliesToHeadAndToTheLastRequest_data();
    void repliesToHeadAndToTheLastRequest();
};

void TestRequestFramer::wellFormedRequestsPassInPlainForm_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("requests");

    const QByteArray post = "POST /v1/chat/completions HTTP/1.1\r\nHost: localhost:8072\r\n";
    QTest::newRow("get") << Get << QByteArrayList {Get};
    QTest::newRow("content-length body") << post + "Content-Length: 5\r\n\r\nhello"
                                         << QByteArrayList {post + "Content-Length: 5\r\n\r\nhello"};
    QTest::newRow("length zero") << post + "Content-Length: 0\r\n\r\n" << QByteArrayList {post + "Content-Length: 0\r\n\r\n"};
    QTest::newRow("chunked body is decoded")
        << post + "Transfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;ext=1\r\nlo\r\n0\r\nX-Trailer: t\r\n\r\n"
        << QByteArrayList {post + "Content-Length: 5\r\n\r\nhello"};
    QTest::newRow("chunked in capitals") << post + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n"
                                         << QByteArrayList {post + "Content-Length: 0\r\n\r\n"};
    QTest::newRow("expect is dropped") << post + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nhi"
                                       << QByteArrayList {post + "Content-Length: 2\r\n\r\nhi"};
    QTest::newRow("empty lines before the request line") << "\r\n\r\n" + Get << QByteArrayList {Get};
    QTest::newRow("bare line feeds") << QByteArray("GET /health HTTP/1.1\nHost: 127.0.0.1:8072\n\n") << QByteArrayList {Get};
    QTest::newRow("field value blanks") << QByteArray("GET /health HTTP/1.1\r\nHost:  \t127.0.0.1:8072 \r\n\r\n")
                                        << QByteArrayList {QByteArray("GET /health HTTP/1.1\r\nHost:  \t127.0.0.1:8072 \r\n\r\n")};
    QTest::newRow("http/1.0 without host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << QByteArrayList {"GET / HTTP/1.0\r\n\r\n"};
    QTest::newRow("pipelined") << Get + post + "Content-Length: 1\r\n\r\nx" + Get
                               << QByteArrayList {Get, post + "Content-Length: 1\r\n\r\nx", Get};
    QTest::newRow("body at the limit") << post + "Content-Length: 64\r\n\r\n" + QByteArray(BodyLimit, 'a')
                                       << QByteArrayList {post + "Content-Length: 64\r\n\r\n" + QByteArray(BodyLimit, 'a')};
}

void TestRequestFramer::wellFormedRequestsPassInPlainForm()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, requests);
    for (const bool byteByByte : {false, true})
    {
        const Outcome out = frame(input, byteByByte);
        QCOMPARE(out.requests, requests);
        QVERIFY(!out.refusal);
    }
}

void TestRequestFramer::malformedOrAmbiguousRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("passedBefore"); // whole requests passed on before the refusal

    const QByteArray host = "Host: 127.0.0.1:8072\r\n";
    const QByteArray post = "POST /v1/chat/completions HTTP/1.1\r\n" + host;
    const QByteArray json = R"({"messages":[]})";
    const auto row = [](const char *name, const QByteArray &input, Refusal why, int before = 0) {
        QTest::newRow(name) << input << why << before;
    };
    row("TLS client hello", QByteArray::fromHex("16030100a5010000a10303") + QByteArray(40, '\x01'), Refusal::NotHttp);
    row("NUL first", QByteArray("\0GET / HTTP/1.1\r\n", 17), Refusal::NotHttp);
    row("HTTP/0.9 request line", "GET /\r\n", Refusal::Http09);
    row("one word", "HELLO\r\n", Refusal::BadRequestLine);
    row("two blanks", "GET  /health HTTP/1.1\r\n" + host + "\r\n", Refusal::BadRequestLine);
    row("four parts", "GET /a b HTTP/1.1\r\n" + host + "\r\n", Refusal::BadRequestLine);
    row("not a version", "GET / HTTX/1.1\r\n" + host + "\r\n", Refusal::BadRequestLine);
    row("method not a token", "GE(T / HTTP/1.1\r\n" + host + "\r\n", Refusal::BadRequestLine);
    row("POST without a version", "POST /\r\n", Refusal::BadRequestLine);
    row("HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", Refusal::VersionNotSupported);
    row("request line too long", "GET /" + QByteArray(300, 'a'), Refusal::RequestLineTooLong);
    row("head too large", "GET / HTTP/1.1\r\n" + host + "X-A: " + QByteArray(300, 'a'), Refusal::HeadTooLarge);
    row("empty lines without end", QByteArray(300, '\n'), Refusal::HeadTooLarge);
    row("too many fields", "GET / HTTP/1.1\r\n" + host + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", Refusal::TooManyFields);
    row("blank before the colon", "GET / HTTP/1.1\r\nHost : 127.0.0.1:8072\r\n\r\n", Refusal::BadFieldLine);
    row("no colon", "GET / HTTP/1.1\r\n" + host + "NoColon\r\n\r\n", Refusal::BadFieldLine);
    row("folded line", "GET / HTTP/1.1\r\n" + host + "X-A: 1\r\n 2\r\n\r\n", Refusal::BadFieldLine);
    row("control character in a value", "GET / HTTP/1.1\r\n" + host + "X-A: a\x01z\r\n\r\n", Refusal::BadFieldLine);
    row("bare carriage return", "GET / HTTP/1.1\r\n" + host + "X-A: a\rb\r\n\r\n", Refusal::BareCarriageReturn);
    row("HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", Refusal::MissingHost);
    row("two Host fields, loopback first", "GET / HTTP/1.1\r\n" + host + "Host: evil.example:8072\r\n\r\n",
        Refusal::DuplicateHost);
    row("two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\n" + host + host + "\r\n", Refusal::DuplicateHost);
    row("Content-Length with chunked, body not chunked",
        post + "Content-Length: 15\r\nTransfer-Encoding: chunked\r\n\r\n" + json, Refusal::LengthWithChunked);
    row("chunked before Content-Length", post + "Transfer-Encoding: chunked\r\nContent-Length: 15\r\n\r\n" + json,
        Refusal::LengthWithChunked);
    row("two Content-Length fields", post + "Content-Length: 15\r\nContent-Length: 2\r\n\r\n" + json,
        Refusal::DuplicateLength);
    row("two equal Content-Length fields", post + "Content-Length: 15\r\nContent-Length: 15\r\n\r\n" + json,
        Refusal::DuplicateLength);
    row("Content-Length list", post + "Content-Length: 15, 15\r\n\r\n" + json, Refusal::BadLength);
    row("negative Content-Length", post + "Content-Length: -1\r\n\r\n", Refusal::BadLength);
    row("Content-Length not a number", post + "Content-Length: 1e3\r\n\r\n", Refusal::BadLength);
    row("chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Refusal::CodingInHttp10);
    row("coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n", Refusal::ChunkedNotLast);
    row("chunked then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", Refusal::ChunkedNotLast);
    row("gzip then chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", Refusal::UnsupportedCoding);
    row("chunked, body not chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + json + "\r\n", Refusal::MalformedChunk);
    row("chunk runs past its size", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", Refusal::MalformedChunk);
    row("chunk size not hex", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", Refusal::MalformedChunk);
    row("chunk size overflows", post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", Refusal::MalformedChunk);
    row("body over the limit", post + "Content-Length: 65\r\n\r\n", Refusal::BodyTooLarge);
    row("huge Content-Length", post + "Content-Length: 99999999999999999999999\r\n\r\n", Refusal::BodyTooLarge);
    row("chunks over the limit", post + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + QByteArray(64, 'a') + "\r\n1\r\n",
        Refusal::BodyTooLarge);
    // A bad request after good ones is refused after those are passed on.
    row("pipelined after a good one", Get + post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
        Refusal::DuplicateLength, 1);
}

void TestRequestFramer::malformedOrAmbiguousRequestsAreRefused()
{
    QFETCH(QByteArray, input);
    QFETCH(Refusal, refusal);
    QFETCH(int, passedBefore);
    for (const bool byteByByte : {false, true})
    {
        const Outcome out = frame(input, byteByByte);
        QCOMPARE(out.refusal, std::optional<Refusal>(refusal));
        QCOMPARE(out.requests.size(), passedBefore);
    }
}

void TestRequestFramer::continueIsOwedOnlyBeforeTheBody()
{
    const QByteArray head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8072\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    QVERIFY(frame(head, false).awaitsContinue);
    QVERIFY(!frame(head + "h", false).awaitsContinue); // the client did not wait
    const QByteArray plain = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8072\r\nContent-Length: 2\r\n\r\n";
    QVERIFY(!frame(plain, false).awaitsContinue);

    RequestFramer framer({});
    framer.append(head);
    QVERIFY(!framer.takeRequest());
    QVERIFY(framer.awaitsContinue());
    framer.continueSent();
    QVERIFY(!framer.awaitsContinue());
    framer.append("hi");
    QVERIFY(framer.takeRequest());
}

void TestRequestFramer::theClientSaysWhichRequestIsLast_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("requests"); // as passed on; nothing after the last is read
    QTest::addColumn<QList<bool>>("closesAfter");
    QTest::addColumn<QList<bool>>("heads");

    const QByteArray host = "Host: 127.0.0.1:8072\r\n";
    const auto get = [&](const QByteArray &version, const QByteArray &connection) {
        return "GET /health " + version + "\r\n" + host + (connection.isNull() ? QByteArray() : "Connection: " + connection + "\r\n")
            + "\r\n";
    };
    const QByteArray close11 = get("HTTP/1.1", "close");
    const QByteArray plain10 = get("HTTP/1.0", {});
    const QByteArray alive10 = get("HTTP/1.0", "keep-alive");
    using Flags = QList<bool>;
    QTest::newRow("HTTP/1.1 persists") << Get + Get << QByteArrayList {Get, Get} << Flags {false, false} << Flags {false, false};
    QTest::newRow("HTTP/1.1 keep-alive") << get("HTTP/1.1", "keep-alive") + Get
                                         << QByteArrayList {get("HTTP/1.1", "keep-alive"), Get} << Flags {false, false}
                                         << Flags {false, false};
    QTest::newRow("HTTP/1.1 close, more sent after it") << close11 + Get << QByteArrayList {close11} << Flags {true}
                                                        << Flags {false};
    QTest::newRow("close in capitals among other options") << get("HTTP/1.1", "Upgrade, CLOSE") + Get
                                                           << QByteArrayList {get("HTTP/1.1", "Upgrade, CLOSE")}
                                                           << Flags {true} << Flags {false};
    QTest::newRow("close in a second Connection field")
        << "GET /health HTTP/1.1\r\n" + host + "Connection: te\r\nConnection: close\r\n\r\n" + Get
        << QByteArrayList {"GET /health HTTP/1.1\r\n" + host + "Connection: te\r\nConnection: close\r\n\r\n"}
        << Flags {true} << Flags {false};
    QTest::newRow("an option that only starts with close") << get("HTTP/1.1", "closed") + Get
                                                           << QByteArrayList {get("HTTP/1.1", "closed"), Get}
                                                           << Flags {false, false} << Flags {false, false};
    QTest::newRow("HTTP/1.0 without keep-alive") << plain10 + Get << QByteArrayList {plain10} << Flags {true} << Flags {false};
    QTest::newRow("HTTP/1.0 with keep-alive") << alive10 + plain10 << QByteArrayList {alive10, plain10} << Flags {false, true}
                                              << Flags {false, false};
    QTest::newRow("HTTP/1.0 with keep-alive and close") << get("HTTP/1.0", "keep-alive, close") + Get
                                                        << QByteArrayList {get("HTTP/1.0", "keep-alive, close")}
                                                        << Flags {true} << Flags {false};
    QTest::newRow("HEAD goes on as GET") << "HEAD /health HTTP/1.1\r\n" + host + "\r\n" + Get << QByteArrayList {Get, Get}
                                         << Flags {false, false} << Flags {true, false};
    QTest::newRow("HEAD in HTTP/1.0, the last") << "HEAD /health HTTP/1.0\r\n\r\n" + Get
                                                << QByteArrayList {"GET /health HTTP/1.0\r\n\r\n"} << Flags {true}
                                                << Flags {true};
    QTest::newRow("a method that only starts with HEAD") << "HEADS /health HTTP/1.1\r\n" + host + "\r\n"
                                                         << QByteArrayList {"HEADS /health HTTP/1.1\r\n" + host + "\r\n"}
                                                         << Flags {false} << Flags {false};
    QTest::newRow("close after a body") << "POST / HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 2\r\n\r\nhi" + Get
                                        << QByteArrayList {"POST / HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 2\r\n\r\nhi"}
                                        << Flags {true} << Flags {false};
}

void TestRequestFramer::theClientSaysWhichRequestIsLast()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, requests);
    QFETCH(QList<bool>, closesAfter);
    QFETCH(QList<bool>, heads);
    for (const bool byteByByte : {false, true})
    {
        const Outcome out = frame(input, byteByByte);
        QCOMPARE(out.requests, requests);
        QCOMPARE(out.closesAfter, closesAfter);
        QCOMPARE(out.heads, heads);
        QVERIFY(!out.refusal);
    }
}

void TestRequestFramer::repliesToHeadAndToTheLastRequest_data()
{
    QTest::addColumn<QList<bool>>("heads");       // per reply: it answers a HEAD
    QTest::addColumn<QList<bool>>("closesAfter"); // per reply: it answers the last request
    QTest::addColumn<QByteArray>("written");      // by the server
    QTest::addColumn<QByteArray>("passed");       // to the client
    QTest::addColumn<int>("finished");
    QTest::addColumn<bool>("closes");

    const QByteArray json = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n{}";
    const QByteArray jsonHead = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n";
    const QByteArray chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
    const QByteArray alive = "HTTP/1.1 404 Not Found\r\nconnection: keep-alive\r\nkeep-alive: timeout=15\r\n"
                             "content-length: 2\r\n\r\n{}";
    const QByteArray aliveClosing = "HTTP/1.1 404 Not Found\r\ncontent-length: 2\r\nConnection: close\r\n\r\n{}";
    const QByteArray closing = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\nconnection: close\r\n\r\n{}";
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    using Flags = QList<bool>;
    QTest::newRow("a HEAD's reply loses its body") << Flags {true, false} << Flags {false, false} << json + json
                                                   << jsonHead + json << 2 << false;
    QTest::newRow("a HEAD's chunked reply") << Flags {true, false} << Flags {false, false} << chunked + json
                                            << "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" + json << 2 << false;
    QTest::newRow("an interim reply before a HEAD's") << Flags {true} << Flags {false} << interim + json
                                                      << interim + jsonHead << 1 << false;
    QTest::newRow("the last reply says close") << Flags {false, false} << Flags {false, true} << json + alive
                                               << json + aliveClosing << 2 << true;
    QTest::newRow("the last reply said close already") << Flags {false} << Flags {true} << closing << closing << 1 << true;
    QTest::newRow("the last reply, to a HEAD") << Flags {true} << Flags {true} << alive
                                               << QByteArray("HTTP/1.1 404 Not Found\r\ncontent-length: 2\r\nConnection: close\r\n\r\n")
                                               << 1 << true;
    QTest::newRow("replies that keep the connection") << Flags {false, false} << Flags {false, false} << json + alive
                                                      << json + alive << 2 << false;
}

void TestRequestFramer::repliesToHeadAndToTheLastRequest()
{
    QFETCH(QList<bool>, heads);
    QFETCH(QList<bool>, closesAfter);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, passed);
    QFETCH(int, finished);
    QFETCH(bool, closes);
    for (const bool byteByByte : {false, true})
    {
        ResponseFramer framer;
        for (qsizetype i = 0; i < heads.size(); ++i)
            framer.expectReply({.head = heads.at(i), .closesAfter = closesAfter.at(i)});
        QByteArray out;
        int done = 0;
        if (byteByByte)
        {
            for (const char c : written)
            {
                out += framer.append(QByteArrayView(&c, 1));
                done += framer.takeFinished();
            }
        }
        else
        {
            out = framer.append(written);
            done = framer.takeFinished();
        }
        QCOMPARE(out, passed);
        QCOMPARE(done, finished);
        QCOMPARE(framer.closesAfter(), closes);
        QVERIFY(!framer.midReply());
    }
}

void TestRequestFramer::repliesAreFollowedToTheirEnd()
{
    // Replies as the server writes them, fed one byte at a time.
    const QByteArray json = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\nconnection: keep-alive\r\n\r\n{}";
    const QByteArray closing = "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const QByteArray chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
    const QByteArray http10 = "HTTP/1.0 200 OK\r\ncontent-length: 1\r\n\r\nx";
    const QByteArray toClose = "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n\r\n";

    ResponseFramer framer;
    int finished = 0;
    for (const char c : interim + json + chunked + json)
    {
        framer.append(QByteArrayView(&c, 1));
        finished += framer.takeFinished();
    }
    QCOMPARE(finished, 3);
    QVERIFY(!framer.midReply());
    QVERIFY(!framer.closesAfter());

    framer.append(json.chopped(1));
    QCOMPARE(framer.takeFinished(), 0);
    QVERIFY(framer.midReply());
    framer.append(json.right(1) + closing);
    QCOMPARE(framer.takeFinished(), 2);
    QVERIFY(framer.closesAfter());

    ResponseFramer old;
    old.append(http10);
    QCOMPARE(old.takeFinished(), 1);
    QVERIFY(old.closesAfter()); // HTTP/1.0 without keep-alive

    ResponseFramer unframed;
    unframed.append(toClose);
    QCOMPARE(unframed.takeFinished(), 0);
    QVERIFY(unframed.midReply());
    unframed.serverClosed();
    QCOMPARE(unframed.takeFinished(), 1);
    QVERIFY(unframed.closesAfter());
}

QTEST_APPLESS_MAIN(TestRequestFramer)
#include "testrequestframer.moc"
