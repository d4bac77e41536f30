// The loopback bridge over real sockets with a fake worker: routes, bodies,
// event-stream framing, request failures, the guards, and start and stop.
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "bridge/usbbridge.h"
#include "fakeapiworker.h"
#include "rawhttpclient.h"
#include "shell/state/corvanemainshellstate.h"
#include "shellservicesfor.h"

using nlohmann::ordered_json;

namespace
{
    constexpr qint64 ModelBytes = 52'428'800;
    // The failure table's body cap: room for the deep-nesting rows.
    constexpr qint64 TableBodyLimit = 512 * 1024;

    void makeFile(const QString &path, qint64 size)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("cannot make %s", qPrintable(path));
    }

    struct Harness
    {
        explicit Harness(qint64 maxBody = 4096, int maxWaitingTurns = 16)
            : state(shellServicesFor([this] {
                  auto fake = std::make_unique<FakeApiWorker>();
                  worker = fake.get();
                  return std::unique_ptr<IWorkerController>(std::move(fake));
              }))
        {
            state.setSandboxDir(sandbox.path());
            QDir().mkpath(state.modelsDirPath());
            state.start();
            UsbBridge::Settings settings;
            settings.port = 0;
            settings.maxBodyBytes = maxBody;
            settings.queue.maxWaitingTurns = maxWaitingTurns;
            bridge = std::make_unique<UsbBridge>(state, settings);
            bridge->startUsbBridgeServer();
            worker->autoAnswer = QStringLiteral("Hello there.");
        }

        RawHttpReply get(const QByteArray &path) { return rawHttp(bridge->servingPort(), "GET", path); }
        RawHttpReply post(const QByteArray &path, const QByteArray &body, const QList<QByteArray> &headers = {})
        {
            return rawHttp(bridge->servingPort(), "POST", path, body, headers);
        }

        QTemporaryDir sandbox;
        FakeApiWorker *worker = nullptr;
        CorvaneMainShellState state;
        std::unique_ptr<UsbBridge> bridge;
    };

    // The time-dependent fields, so whole bodies can be compared.
    QByteArray withoutTimes(QByteArray body)
    {
        QString text = QString::fromUtf8(body);
        text.replace(QRegularExpression(QStringLiteral("chatcmpl_[0-9]+")), QStringLiteral("chatcmpl_T"));
        text.replace(QRegularExpression(QStringLiteral("\"created\":[0-9]+")), QStringLiteral("\"created\":T"));
        text.replace(QRegularExpression(QStringLiteral("call_([0-9]+)_[0-9]+")), QStringLiteral("call_\\1_T"));
        return text.toUtf8();
    }
}

class TestUsbBridge final : public QObject
{
    Q_OBJECT

private slots:
    void healthAndInstalledModels();
    void modelList();
    void plainCompletion();
    void streamedToolCall();
    void eventStreamThroughCurl();
    void failuresGetTheirStatus_data();
    void failuresGetTheirStatus();
    void hostNameIsCheckedOnItsOwnPort_data();
    void hostNameIsCheckedOnItsOwnPort();
    void requestNumbersAreClamped();
    void fullQueueAnswers503();
    void clientThatLeftIsNotServed();
    void pipelinedRequestsAreAllAnswered_data();
    void pipelinedRequestsAreAllAnswered();
    void startStopAndBindFailure();
};

void TestUsbBridge::healthAndInstalledModels()
{
    Harness h;
    const QString models = h.state.modelsDirPath();
    makeFile(models + "/small.gguf", ModelBytes - 1);
    makeFile(models + "/exact.gguf", ModelBytes);
    makeFile(models + "/Upper.GGUF", ModelBytes);
    makeFile(models + "/qwen2.5-0.5B-instruct.gguf", ModelBytes);
    makeFile(models + "/notes.txt", ModelBytes);
    QDir().mkpath(models + "/folder.gguf");
    QFile::link(models + "/exact.gguf", models + "/alias.gguf");
    QFile::link(models + "/missing.gguf", models + "/broken.gguf");

    RawHttpReply reply = h.get("/health");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("content-type"), QByteArray("application/json; charset=utf-8"));
    const QByteArray port = QByteArray::number(h.bridge->servingPort());
    QCOMPARE(reply.body, R"({"ok":true,"version":"6.8","app_version":"3.1.0+47","bridge_port":)" + port
                             + R"(,"loaded_model":null,"models":["Upper.GGUF","alias.gguf","exact.gguf"],)"
                               R"("plugins":{"files_pdf":true,"intents":true,"html_preview":true}})");

    h.state.loadedModel = LoadedModelInfo {.filePath = QStringLiteral("C:\\models\\big.gguf")};
    h.state.pluginIntents = false;
    h.state.lastApiTurn = QVariantMap {{"wallSec", 1.25}, {"requestId", "api_1_9"}, {"model", "big.gguf"},
                                       {"genTokens", qint64(3)}, {"error", "x"}};
    reply = h.get("/health?probe=1");
    const ordered_json health = ordered_json::parse(reply.body.toStdString());
    QCOMPARE(health["loaded_model"].get<std::string>(), std::string("big.gguf"));
    QCOMPARE(health["plugins"]["intents"].get<bool>(), false);
    QCOMPARE(health["last_api_turn"].dump(), std::string(R"({"requestId":"api_1_9","model":"big.gguf","genTokens":3,"wallSec":1.25,"error":"x"})"));
}

void TestUsbBridge::modelList()
{
    Harness h;
    makeFile(h.state.modelsDirPath() + "/corvane-coder.gguf", ModelBytes);
    for (const QByteArray &path : {QByteArray("/v1/models"), QByteArray("/models")})
    {
        const RawHttpReply reply = h.get(path);
        QCOMPARE(reply.status, 200);
        const ordered_json list = ordered_json::parse(reply.body.toStdString());
        QCOMPARE(list["object"].get<std::string>(), std::string("list"));
        QStringList ids;
        for (const ordered_json &m : list["data"])
        {
            ids.append(QString::fromStdString(m["id"].get<std::string>()));
            QCOMPARE(m["created"], list["data"][0]["created"]);
        }
        QCOMPARE(ids, (QStringList {"corvane-coder", "corvane-coder-7b", "corvane-coder-14b", "corvane-coder-30b",
                                    "corvane-reasoning", "corvane-reflex", "corvane-auto", "corvane-coder.gguf"}));
        QCOMPARE(withoutTimes(QByteArray::fromStdString(list["data"][0].dump())),
                 QByteArray(R"({"id":"corvane-coder","object":"model","created":T,"owned_by":"corvane-local"})"));
    }
}

void TestUsbBridge::plainCompletion()
{
    Harness h;
    const RawHttpReply reply = h.post("/v1/chat/completions",
                                      R"({"model":"corvane-reflex","messages":[{"role":"user","content":"Hi"}],"temperature":0.1})");
    QCOMPARE(reply.status, 200);
    QCOMPARE(withoutTimes(reply.body),
             QByteArray(R"({"id":"chatcmpl_T","object":"chat.completion","created":T,"model":"m.gguf","choices":[{"index":0,)"
                        R"("message":{"role":"assistant","content":"Hello there."},"finish_reason":"stop"}],)"
                        R"("usage":{"prompt_tokens":0,"completion_tokens":7,"total_tokens":7}})"));
    QCOMPARE(h.worker->sent.size(), 1);
    QCOMPARE(h.worker->sent.first().roles, (QStringList {"system", "user"}));
    QCOMPARE(h.worker->sent.first().contents.last(), QStringLiteral("Hi"));
    QCOMPARE(h.worker->sent.first().model, QStringLiteral("corvane-reflex"));
    QCOMPARE(h.worker->sent.first().maxTokens, 2048);

    // An answer the token limit ended says so; one below the limit stopped.
    h.worker->tokenLimit = 7;
    const ordered_json cut = ordered_json::parse(h.post("/v1/chat/completions", R"({"messages":[]})").body.toStdString());
    QCOMPARE(cut["choices"][0]["finish_reason"].get<std::string>(), std::string("length"));
    h.worker->tokenLimit = 8;
    const ordered_json whole = ordered_json::parse(h.post("/v1/chat/completions", R"({"messages":[]})").body.toStdString());
    QCOMPARE(whole["choices"][0]["finish_reason"].get<std::string>(), std::string("stop"));
    h.worker->tokenLimit = 0;

    // Without tools a tool-call block is plain content.
    h.worker->autoAnswer = QStringLiteral(" <tool_call>{\"name\":\"ls\"}</tool_call> ");
    const RawHttpReply plain = h.post("/chat/completions", R"({"messages":[]})");
    const ordered_json body = ordered_json::parse(plain.body.toStdString());
    QCOMPARE(body["choices"][0]["message"]["content"].get<std::string>(), std::string(R"(<tool_call>{"name":"ls"}</tool_call>)"));
    QCOMPARE(body["choices"][0]["finish_reason"].get<std::string>(), std::string("stop"));
    QCOMPARE(h.worker->sent.last().contents.last(), QStringLiteral("Continue."));

    // With tools and an answer that is only a call, content is null.
    const RawHttpReply call = h.post("/v1/chat/completions", R"({"messages":[],"tools":[{"name":"ls"}]})");
    const ordered_json withCall = ordered_json::parse(call.body.toStdString());
    QVERIFY(withCall["choices"][0]["message"]["content"].is_null());
    QCOMPARE(withCall["choices"][0]["finish_reason"].get<std::string>(), std::string("tool_calls"));
    QCOMPARE(withoutTimes(QByteArray::fromStdString(withCall["choices"][0]["message"]["tool_calls"].dump())),
             QByteArray(R"([{"id":"call_1_T","type":"function","function":{"name":"ls","arguments":"{}"}}])"));
}

void TestUsbBridge::streamedToolCall()
{
    Harness h;
    h.worker->autoAnswer = QStringLiteral("Looking.\n<tool_call>\n{\"name\":\"ls\",\"arguments\":{\"dir\":\"/\"}}\n</tool_call>");
    const RawHttpReply reply = h.post("/v1/chat/completions", R"({"stream":true,"model":"x","messages":[{"role":"user","content":"ls"}],"tools":[{"type":"function","function":{"name":"ls"}}]})");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("content-type"), QByteArray("text/event-stream; charset=utf-8"));
    QCOMPARE(reply.header("cache-control"), QByteArray("no-cache"));
    QCOMPARE(withoutTimes(reply.body),
             QByteArray("data: {\"id\":\"chatcmpl_T\",\"object\":\"chat.completion.chunk\",\"created\":T,\"model\":\"m.gguf\","
                        "\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Looking.\",\"tool_calls\":"
                        "[{\"index\":0,\"id\":\"call_1_T\",\"type\":\"function\",\"function\":{\"name\":\"ls\",\"arguments\":\"{\\\"dir\\\":\\\"/\\\"}\"}}]},"
                        "\"finish_reason\":null}]}\n\n"
                        "data: {\"id\":\"chatcmpl_T\",\"object\":\"chat.completion.chunk\",\"created\":T,\"model\":\"m.gguf\","
                        "\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
                        "data: [DONE]\n\n"));
    // The tools block reached the system text.
    QVERIFY(h.worker->sent.first().contents.first().contains(QStringLiteral("- ls(): ")));
}

void TestUsbBridge::eventStreamThroughCurl()
{
    // The same framing as a stock command-line client reads it, unbuffered.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // The build root carries curl: without it this test has not run, which is no pass.
    QVERIFY2(!curl.isEmpty(), "curl is not on PATH");
    Harness h;
    h.worker->autoAnswer = QStringLiteral("Hi.");
    QProcess process;
    process.start(curl, {"-sN", "-H", "Content-Type: application/json", "-d", R"({"stream":true,"messages":[]})",
                         QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(h.bridge->servingPort())});
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(withoutTimes(process.readAllStandardOutput()),
             QByteArray("data: {\"id\":\"chatcmpl_T\",\"object\":\"chat.completion.chunk\",\"created\":T,\"model\":\"m.gguf\","
                        "\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hi.\"},\"finish_reason\":null}]}\n\n"
                        "data: {\"id\":\"chatcmpl_T\",\"object\":\"chat.completion.chunk\",\"created\":T,\"model\":\"m.gguf\","
                        "\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                        "data: [DONE]\n\n"));
}

void TestUsbBridge::failuresGetTheirStatus_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // whole body, or a prefix ending in '*'

    const QList<QByteArray> none;
    const QByteArray ok = R"({"messages":[]})";
    QTest::newRow("POST /health") << QByteArray("POST") << QByteArray("/health") << ok << none << 404
                                  << QByteArray(R"({"error":{"message":"Not found: /health"}})");
    QTest::newRow("GET completions") << QByteArray("GET") << QByteArray("/v1/chat/completions") << QByteArray() << none << 404
                                     << QByteArray(R"({"error":{"message":"Not found: /v1/chat/completions"}})");
    QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/v1/models/") << QByteArray() << none << 404
                                    << QByteArray(R"({"error":{"message":"Not found: /v1/models/"}})");
    QTest::newRow("unknown route") << QByteArray("DELETE") << QByteArray("/v1/files") << QByteArray() << none << 404
                                   << QByteArray(R"({"error":{"message":"Not found: /v1/files"}})");
    QTest::newRow("array body") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray("[1]") << none << 400
                                << QByteArray(R"({"error":{"message":"Invalid JSON payload"}})");
    QTest::newRow("string body") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"("hi")") << none << 400
                                 << QByteArray(R"({"error":{"message":"Invalid JSON payload"}})");
    QTest::newRow("malformed JSON") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray("{\"messages\": [") << none << 400
                                    << QByteArray(R"({"error":{"message":"[json.exception.parse_error.101] *)");
    QTest::newRow("invalid UTF-8") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray("{\"model\":\"\xff\"}") << none << 400
                                   << QByteArray(R"({"error":{"message":"Request body is not valid UTF-8","type":"invalid_request_error"}})");
    QTest::newRow("messages as a string") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"({"messages":"hi"})") << none << 400
                                          << QByteArray(R"({"error":{"message":*)");
    QTest::newRow("stream as a string") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"({"stream":"true"})") << none << 400
                                        << QByteArray(R"({"error":{"message":*)");
    QTest::newRow("role as a number") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"({"messages":[{"role":1}]})") << none << 400
                                      << QByteArray(R"({"error":{"message":"A message's role must be a string","type":"invalid_request_error"}})");
    QTest::newRow("oversize body") << QByteArray("POST") << QByteArray("/v1/chat/completions")
                                   << QByteArray(R"({"messages":[{"role":"user","content":")") + QByteArray(TableBodyLimit + 1, 'a') + QByteArray(R"("}]})")
                                   << none << 413 << QByteArray("*");
    // Nested far below the body cap, deep enough to overflow a recursive copy.
    const auto nested = [](const char *open, const char *close, int depth, const QByteArray &inner = {}) {
        return QByteArray(open).repeated(depth) + inner + QByteArray(close).repeated(depth);
    };
    const QByteArray tooDeep = R"({"error":{"message":"JSON nested more than 64 levels deep","type":"invalid_request_error"}})";
    const QByteArray post = "POST", completions = "/v1/chat/completions";
    QTest::newRow("messages 100000 deep") << post << completions << "{\"messages\":" + nested("[", "]", 100000) + "}"
                                          << none << 400 << tooDeep;
    QTest::newRow("tools 100000 deep") << post << completions << "{\"tools\":" + nested("[", "]", 100000) + "}"
                                       << none << 400 << tooDeep;
    QTest::newRow("object content 50000 deep")
        << post << completions
        << R"({"messages":[{"role":"user","content":)" + nested("{\"a\":", "}", 50000, "1") + "}]}" << none << 400 << tooDeep;
    QTest::newRow("64 levels are served") << post << completions
                                          << R"({"messages":[{"role":"user","content":)" + nested("[", "]", 61) + "}]}"
                                          << none << 200 << QByteArray("*");
    QTest::newRow("65 levels are refused") << post << completions
                                           << R"({"messages":[{"role":"user","content":)" + nested("[", "]", 62) + "}]}"
                                           << none << 400 << tooDeep;
    // Arguments are a string: their nesting is only looked at when decoded,
    // and too deep they stay text.
    QTest::newRow("tool-call arguments 50000 deep")
        << post << completions
        << R"({"messages":[{"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":")" + nested("[", "]", 50000)
               + R"("}}]},{"role":"user","content":"go"}]})"
        << none << 200 << QByteArray("*");
    QTest::newRow("number out of range") << post << completions << QByteArray(R"({"max_tokens":1e400})") << none << 400
                                         << QByteArray(R"({"error":{"message":*)");
    QTest::newRow("foreign Host") << QByteArray("GET") << QByteArray("/health") << QByteArray()
                                  << QList<QByteArray> {"Host: attacker.example:8072"} << 403
                                  << QByteArray(R"({"error":{"message":"Forbidden: the bridge answers loopback clients only"}})");
    QTest::newRow("foreign Origin") << QByteArray("POST") << QByteArray("/v1/chat/completions") << ok
                                    << QList<QByteArray> {"Origin: https://attacker.example"} << 403 << QByteArray("*");
    QTest::newRow("null Origin") << QByteArray("POST") << QByteArray("/v1/chat/completions") << ok
                                 << QList<QByteArray> {"Origin: null"} << 403 << QByteArray("*");
    QTest::newRow("loopback Origin is served") << QByteArray("POST") << QByteArray("/v1/chat/completions") << ok
                                               << QList<QByteArray> {"Origin: http://localhost:3000"} << 200 << QByteArray("*");
}

void TestUsbBridge::failuresGetTheirStatus()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);

    Harness h(TableBodyLimit);
    const bool ownHost = !headers.isEmpty() && headers.first().startsWith("Host:");
    const RawHttpReply got = rawHttp(h.bridge->servingPort(), method, path, body, headers, !ownHost);
    QCOMPARE(got.status, status);
    if (reply.endsWith('*'))
        QVERIFY2(got.body.startsWith(reply.chopped(1)), got.body.constData());
    else
        QCOMPARE(got.body, reply);
    // The server keeps serving.
    QCOMPARE(h.get("/health").status, 200);
}

// The bridge's own port with a foreign name: only the name check can refuse
// these (a rebinding page reaches loopback on the right port).
void TestUsbBridge::hostNameIsCheckedOnItsOwnPort_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");
    QTest::newRow("foreign name") << QByteArray("evil.example") << 403;
    QTest::newRow("localhost as a label") << QByteArray("localhost.evil.com") << 403;
    QTest::newRow("loopback address as a label") << QByteArray("127.0.0.1.nip.io") << 403;
    QTest::newRow("loopback address") << QByteArray("127.0.0.1") << 200;
    QTest::newRow("localhost in capitals") << QByteArray("LOCALHOST") << 200;
}

void TestUsbBridge::hostNameIsCheckedOnItsOwnPort()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);

    Harness h;
    const QByteArray host = "Host: " + name + ':' + QByteArray::number(h.bridge->servingPort());
    const RawHttpReply got = rawHttp(h.bridge->servingPort(), "GET", "/health", {}, {host}, false);
    QCOMPARE(got.status, status);
}

void TestUsbBridge::requestNumbersAreClamped()
{
    Harness h;
    h.post("/v1/chat/completions", R"({"max_tokens":100.9})");
    h.post("/v1/chat/completions", R"({"max_tokens":1e300,"temperature":null,"model":null})");
    h.post("/v1/chat/completions", R"({"max_tokens":-1e300})");
    QCOMPARE(h.worker->sent.size(), 3);
    QCOMPARE(h.worker->sent.at(0).maxTokens, 100);
    QCOMPARE(h.worker->sent.at(1).maxTokens, 1'000'000'000);
    QCOMPARE(h.worker->sent.at(1).temperature, 0.2);
    QCOMPARE(h.worker->sent.at(1).model, QStringLiteral("corvane-coder"));
    QCOMPARE(h.worker->sent.at(2).maxTokens, -1'000'000'000);

    // An engine error becomes a 500 with its type, also for a stream request.
    h.worker->autoAnswer.reset();
    QTimer::singleShot(50, [&h] {
        h.worker->answer(h.worker->sent.last().requestId, QString(), QStringLiteral("Prefill failed (code -3)"));
    });
    const RawHttpReply failed = h.post("/v1/chat/completions", R"({"stream":true})");
    QCOMPARE(failed.status, 500);
    QCOMPARE(failed.body, QByteArray(R"x({"error":{"message":"Prefill failed (code -3)","type":"engine_error"}})x"));
    // The same request would fail the same way: clients must not retry it.
    QCOMPARE(failed.header("x-should-retry"), QByteArray("false"));
}

void TestUsbBridge::fullQueueAnswers503()
{
    Harness h(4096, 1);
    h.worker->autoAnswer.reset();
    // One turn runs (unanswered), one waits; the next finds the queue full.
    QList<std::shared_ptr<QTcpSocket>> clients;
    const QByteArray body = R"({"messages":[]})";
    for (int i = 0; i < 2; ++i)
    {
        auto socket = std::make_shared<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, h.bridge->servingPort());
        QVERIFY(socket->waitForConnected(5000));
        socket->write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(h.bridge->servingPort())
                      + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        clients.append(socket);
        QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    }
    QTest::qWait(20);
    const RawHttpReply refused = h.post("/v1/chat/completions", body);
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.header("retry-after"), QByteArray("1"));
    QCOMPARE(refused.body, QByteArray(R"({"error":{"message":"Too many API requests are waiting; try again later","type":"server_busy"}})"));
    QCOMPARE(h.get("/health").status, 200);
    QCOMPARE(h.worker->sent.size(), 1);

    // Stopping with completions waiting drops their connections; the late
    // result then finds nobody to answer.
    h.bridge->stopUsbBridgeServer();
    QVERIFY(QTest::qWaitFor([&] { return clients.at(0)->state() == QAbstractSocket::UnconnectedState; }, 2000));
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("late"));
    QTest::qWait(20);
    QVERIFY(!h.state.httpServer);
}

void TestUsbBridge::clientThatLeftIsNotServed()
{
    Harness h;
    h.state.generating = true; // the turn gives way to the chat
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, h.bridge->servingPort());
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray body = R"({"messages":[]})";
        socket.write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(h.bridge->servingPort())
                     + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QVERIFY(socket.waitForBytesWritten(2000));
        QTest::qWait(50);
    }
    QTest::qWait(50);
    h.state.generating = false;
    QTest::qWait(200);
    QVERIFY(h.worker->sent.isEmpty()); // no engine time for nobody
    QCOMPARE(h.post("/v1/chat/completions", R"({"messages":[]})").status, 200);
    QCOMPARE(h.worker->sent.size(), 1);
}

void TestUsbBridge::pipelinedRequestsAreAllAnswered_data()
{
    // One letter per request, all written in one send: H GET /health, M GET
    // /v1/models, C a completion, S a streamed completion.
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<int>("answerMs");
    QTest::newRow("gets around completions") << QByteArray("HCMCC") << 40;
    QTest::newRow("streams among gets") << QByteArray("HSMSC") << 40;
    QTest::newRow("completions first") << QByteArray("CCSH") << 40;
    QTest::newRow("stream then get") << QByteArray("SM") << 40;
    QTest::newRow("answered at once") << QByteArray("CHSMC") << 0;
}

void TestUsbBridge::pipelinedRequestsAreAllAnswered()
{
    QFETCH(QByteArray, order);
    QFETCH(int, answerMs);

    Harness h;
    h.worker->autoAnswer.reset();
    h.worker->echoFromThreadAfterMs = answerMs;
    const quint16 port = h.bridge->servingPort();
    QByteArray requests;
    for (qsizetype i = 0; i < order.size(); ++i)
    {
        const QByteArray turn = R"({"messages":[{"role":"user","content":"turn )" + QByteArray::number(i) + R"("}])";
        if (order[i] == 'H')
            requests += rawHttpRequest(port, "GET", "/health");
        else if (order[i] == 'M')
            requests += rawHttpRequest(port, "GET", "/v1/models");
        else
            requests += rawHttpRequest(port, "POST", "/v1/chat/completions",
                                       turn + ((order[i] == 'S') ? R"(,"stream":true})" : "}"));
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(5000));

    // Every request is answered, in the order sent, each completion with its own turn.
    const QList<RawHttpReply> replies = rawHttpPipelined(socket, requests, order.size());
    QCOMPARE(replies.size(), order.size());
    for (qsizetype i = 0; i < order.size(); ++i)
    {
        const RawHttpReply &reply = replies.at(i);
        QCOMPARE(reply.status, 200);
        const QByteArray content = "\"content\":\"turn " + QByteArray::number(i) + '"';
        switch (order[i])
        {
        case 'H': QVERIFY2(reply.body.startsWith(R"({"ok":true,)"), reply.body.constData()); break;
        case 'M': QVERIFY2(reply.body.startsWith(R"({"object":"list",)"), reply.body.constData()); break;
        case 'C':
            QVERIFY2(reply.body.contains("\"object\":\"chat.completion\"") && reply.body.contains(content),
                     reply.body.constData());
            break;
        default:
            QCOMPARE(reply.header("content-type"), QByteArray("text/event-stream; charset=utf-8"));
            QVERIFY2(reply.body.contains(content) && reply.body.endsWith("data: [DONE]\n\n"), reply.body.constData());
        }
    }
    QCOMPARE(h.worker->sent.size(), order.count('C') + order.count('S'));

    // The connection stays open and serves the next request.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    const QList<RawHttpReply> after = rawHttpPipelined(socket, rawHttpRequest(port, "GET", "/health"), 1);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().status, 200);
}

void TestUsbBridge::startStopAndBindFailure()
{
    QTemporaryDir sandbox;
    FakeApiWorker *worker = nullptr;
    CorvaneMainShellState state(shellServicesFor([&worker] {
        auto fake = std::make_unique<FakeApiWorker>();
        worker = fake.get();
        return std::unique_ptr<IWorkerController>(std::move(fake));
    }));
    state.setSandboxDir(sandbox.path());
    state.start();

    // Somebody else holds the port: the bind fails and is logged.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    UsbBridge::Settings settings;
    settings.port = squatter.serverPort();
    UsbBridge bridge(state, settings);
    bridge.startUsbBridgeServer();
    QVERIFY(!state.httpServer);
    QCOMPARE(bridge.servingPort(), quint16(0));
    // The status line says so, with the port and the reason; a retry that
    // fails the same way is not logged again.
    QVERIFY(state.statusBanner);
    QVERIFY(state.statusBanner->startsWith(QStringLiteral("Bridge unavailable on 127.0.0.1:%1: ").arg(settings.port)));
    QVERIFY(state.statusBanner->size() > QStringLiteral("Bridge unavailable on 127.0.0.1:%1: ").arg(settings.port).size());
    bridge.startUsbBridgeServer();
    QVERIFY(!state.httpServer);
    QFile log(sandbox.filePath("corvane_crash_telemetry.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("\"event\":\"USB_BRIDGE_BIND_FAIL\""), 1);
    log.close();
    QVERIFY(state.isShown()); // the rest of the app goes on

    // Once it is free, a new start binds; a second start changes nothing.
    squatter.close();
    bridge.startUsbBridgeServer();
    QVERIFY(state.httpServer);
    QVERIFY(!state.statusBanner); // the failure it told of is over
    QHttpServer *first = state.httpServer;
    bridge.startUsbBridgeServer();
    QCOMPARE(state.httpServer, first);
    QCOMPARE(bridge.servingPort(), settings.port);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(QStringLiteral("\"event\":\"USB_BRIDGE_STARTED\",\"host\":\"127.0.0.1\",\"port\":%1").arg(settings.port).toUtf8()));

    bridge.stopUsbBridgeServer();
    QVERIFY(!state.httpServer);
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, settings.port)); // the port is free again
    QCOMPARE(UsbBridge::Settings {}.port, quint16(8072));           // the product's port
}

QTEST_MAIN(TestUsbBridge)
#include "testusbbridge.moc"
