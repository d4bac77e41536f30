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

#include "bridgeharness.h"

using nlohmann::ordered_json;

namespace
{
    // 50 MiB, the smallest size at which a file counts as an installed model: in
    // healthAndInstalledModels a file of exactly this size is listed and one a byte shorter is
    // not.
    constexpr qint64 ModelBytes = 52'428'800;
    // The failure table's body cap: room for the deep-nesting rows.
    constexpr qint64 TableBodyLimit = 512 * 1024;

    // Sets the length without writing any data, so the large files are quick to make. A failure
    // ends the program through qFatal, because a QVERIFY in here would only return from this
    // helper and let the test go on.
    void makeFile(const QString &path, qint64 size)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("cannot make %s", qPrintable(path));
    }


    // The time-dependent fields, so whole bodies can be compared.
    QByteArray withoutTimes(QByteArray body)
    {
        // The call's own number is kept and only the time after it is replaced:
        // call_2_1700000000123 becomes call_2_T, so a wrong count still shows in a comparison.
        QString text = QString::fromUtf8(body);
        text.replace(QRegularExpression(QStringLiteral("chatcmpl_[0-9]+")), QStringLiteral("chatcmpl_T"));
        text.replace(QRegularExpression(QStringLiteral("\"created\":[0-9]+")), QStringLiteral("\"created\":T"));
        text.replace(QRegularExpression(QStringLiteral("call_([0-9]+)_[0-9]+")), QStringLiteral("call_\\1_T"));
        return text.toUtf8();
    }
}

// Each test builds its own bridge on its own port, most of them through Harness, so no queue,
// worker or connection carries over from one to the next. Server and clients share the test's
// thread: a test has to wait in the event loop, or the bridge cannot answer.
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
    void bodyOverTheLimitGetsAReadable413();
    void requestsMustArriveInTime();
    void requestNumbersAreClamped();
    void fullQueueAnswers503();
    void bodyTheQueueCannotHoldIsRefusedByItsHead();
    void clientThatLeftIsNotServed();
    void waitingClientThatLeavesFreesItsPlace();
    void burstOf64IsAllAnswered();
    void pipelinedRequestsAreAllAnswered_data();
    void pipelinedRequestsAreAllAnswered();
    void refusalWaitsForTheRepliesBefore();
    void lastRequestClosesTheConnection_data();
    void lastRequestClosesTheConnection();
    void persistentRequestsKeepIt_data();
    void persistentRequestsKeepIt();
    void startStopAndBindFailure();
};

void TestUsbBridge::healthAndInstalledModels()
{
    Harness h;
    const QString models = h.state.modelsDirPath();
    // One file per rule of the list: a byte too small, just large enough, an upper-case extension,
    // a name that is left out despite its size, and a wrong extension.
    makeFile(models + "/small.gguf", ModelBytes - 1);
    makeFile(models + "/exact.gguf", ModelBytes);
    makeFile(models + "/Upper.GGUF", ModelBytes);
    makeFile(models + "/qwen2.5-0.5B-instruct.gguf", ModelBytes);
    makeFile(models + "/notes.txt", ModelBytes);
    // A directory with a model's extension must not be listed. Of the two links below, the one
    // with a target counts under its own name, alias.gguf, and the one without a target is left
    // out.
    QDir().mkpath(models + "/folder.gguf");
    QFile::link(models + "/exact.gguf", models + "/alias.gguf");
    QFile::link(models + "/missing.gguf", models + "/broken.gguf");

    RawHttpReply reply = h.get("/health");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("content-type"), QByteArray("application/json; charset=utf-8"));
    const QByteArray port = QByteArray::number(h.bridge->servingPort());
    // The whole body is compared, so the order of the keys counts too. The names are sorted with
    // capitals first, which puts Upper.GGUF ahead of alias.gguf.
    QCOMPARE(reply.body, R"({"ok":true,"version":"6.8","app_version":"3.1.0+47","bridge_port":)" + port
                             + R"(,"loaded_model":null,"models":["Upper.GGUF","alias.gguf","exact.gguf"],)"
                               R"("plugins":{"files_pdf":true,"intents":true,"html_preview":true}})");

    // A path with backslashes must also be cut down to its last part, big.gguf, so that the reply
    // does not give away the folder.
    h.state.loadedModel = LoadedModelInfo {.filePath = QStringLiteral("C:\\models\\big.gguf")};
    h.state.pluginIntents = false;
    // QVariantMap sorts by key, which would put "error" first. The text expected below starts with
    // requestId and ends with error, so the reply has to set its own order.
    h.state.lastApiTurn = QVariantMap {{"wallSec", 1.25}, {"requestId", "api_1_9"}, {"model", "big.gguf"},
                                       {"genTokens", qint64(3)}, {"error", "x"}};
    // The query string plays no part in finding the route: /health?probe=1 is answered like
    // /health.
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
    // Both paths have to give the same list, with and without the /v1 prefix.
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
            // One time serves the whole list. Reading the clock for each entry could give two
            // values when a second passes in between.
            QCOMPARE(m["created"], list["data"][0]["created"]);
        }
        // The fixed names come first and the files found on disk after them. The file keeps its
        // extension, so corvane-coder.gguf stays apart from the fixed corvane-coder.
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
    // The reply names the model that answered, m.gguf, and not the corvane-reflex the request
    // asked for; the requested name goes to the worker, as checked below.
    QCOMPARE(withoutTimes(reply.body),
             QByteArray(R"({"id":"chatcmpl_T","object":"chat.completion","created":T,"model":"m.gguf","choices":[{"index":0,)"
                        R"("message":{"role":"assistant","content":"Hello there."},"finish_reason":"stop"}],)"
                        R"("usage":{"prompt_tokens":0,"completion_tokens":7,"total_tokens":7}})"));
    QCOMPARE(h.worker->sent.size(), 1);
    // The request holds a single user message, yet the worker gets two: a system text is put in
    // front of it.
    QCOMPARE(h.worker->sent.first().roles, (QStringList {"system", "user"}));
    QCOMPARE(h.worker->sent.first().contents.last(), QStringLiteral("Hi"));
    QCOMPARE(h.worker->sent.first().model, QStringLiteral("corvane-reflex"));
    // The value used when the request gives no max_tokens.
    QCOMPARE(h.worker->sent.first().maxTokens, 2048);

    // An answer the token limit ended says so; one below the limit stopped.
    h.worker->tokenLimit = 7;
    // The fake answer counts 7 tokens, as the usage above shows. A limit of 7 is therefore reached
    // and gives "length", while the limit of 8 further down is not and gives "stop".
    const ordered_json cut = ordered_json::parse(h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}]})").body.toStdString());
    QCOMPARE(cut["choices"][0]["finish_reason"].get<std::string>(), std::string("length"));
    h.worker->tokenLimit = 8;
    const ordered_json whole = ordered_json::parse(h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}]})").body.toStdString());
    QCOMPARE(whole["choices"][0]["finish_reason"].get<std::string>(), std::string("stop"));
    // Back to 0, with which the replies below end as "stop" or "tool_calls" and never as "length".
    h.worker->tokenLimit = 0;

    // Without tools a tool-call block is plain content.
    h.worker->autoAnswer = QStringLiteral(" <tool_call>{\"name\":\"ls\"}</tool_call> ");
    const RawHttpReply plain =
        h.post("/chat/completions", R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"}]})");
    const ordered_json body = ordered_json::parse(plain.body.toStdString());
    // The blanks around the answer are trimmed, but the block itself stays in the text, since the
    // request offered no tools to call.
    QCOMPARE(body["choices"][0]["message"]["content"].get<std::string>(), std::string(R"(<tool_call>{"name":"ls"}</tool_call>)"));
    QCOMPARE(body["choices"][0]["finish_reason"].get<std::string>(), std::string("stop"));
    // The conversation ended with an assistant message, which leaves the model nothing to reply
    // to, so a closing "Continue." is added for it.
    QCOMPARE(h.worker->sent.last().contents.last(), QStringLiteral("Continue."));

    // With tools and an answer that is only a call, content is null.
    const RawHttpReply call = h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}],"tools":[{"name":"ls"}]})");
    // The tool was given in the flat form {"name":"ls"}, without the "function" wrapper that
    // streamedToolCall uses. The same answer as before now becomes a call.
    const ordered_json withCall = ordered_json::parse(call.body.toStdString());
    QVERIFY(withCall["choices"][0]["message"]["content"].is_null());
    QCOMPARE(withCall["choices"][0]["finish_reason"].get<std::string>(), std::string("tool_calls"));
    QCOMPARE(withoutTimes(QByteArray::fromStdString(withCall["choices"][0]["message"]["tool_calls"].dump())),
             QByteArray(R"([{"id":"call_1_T","type":"function","function":{"name":"ls","arguments":"{}"}}])"));
}

void TestUsbBridge::streamedToolCall()
{
    Harness h;
    // Prose and a call in one answer, so that content and tool_calls have to appear together in
    // the first event below.
    h.worker->autoAnswer = QStringLiteral("Looking.\n<tool_call>\n{\"name\":\"ls\",\"arguments\":{\"dir\":\"/\"}}\n</tool_call>");
    const RawHttpReply reply = h.post("/v1/chat/completions", R"({"stream":true,"model":"x","messages":[{"role":"user","content":"ls"}],"tools":[{"type":"function","function":{"name":"ls"}}]})");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("content-type"), QByteArray("text/event-stream; charset=utf-8"));
    QCOMPARE(reply.header("cache-control"), QByteArray("no-cache"));
    // The answer comes as one event holding all of the text and the calls, then an event with an
    // empty delta that carries the finish reason, then the [DONE] mark. In a stream each call also
    // has an index, which the plain reply does not give.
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
    // -N turns off curl's output buffering, -s its progress display, and -d makes the request a
    // POST.
    process.start(curl, {"-sN", "-H", "Content-Type: application/json", "-d", R"({"stream":true,"messages":[{"role":"user","content":"hi"}]})",
                         QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(h.bridge->servingPort())});
    // Waits in the event loop, because the bridge answers on this thread.
    // QProcess::waitForFinished would block it, and curl would never get its reply.
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    // curl reports a transfer that was cut short through its exit code, so 0 also says that the
    // stream was ended properly.
    QCOMPARE(process.exitCode(), 0);
    // Without tools the delta has no tool_calls key at all, and the finish reason is "stop".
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
    // When set, these bytes go over the socket as they are instead of a
    // request made of the columns before; status 0 means the connection
    // closes with no reply at all.
    QTest::addColumn<QByteArray>("raw");

    // No extra header fields, for the rows that fail for another reason. The body below is a valid
    // one, so a row that uses it can only be refused for its method, path or headers.
    const QList<QByteArray> none;
    const QByteArray ok = R"({"messages":[{"role":"user","content":"hi"}]})";
    // A known path with the wrong method is answered as not found, with 404 rather than 405.
    QTest::newRow("POST /health") << QByteArray("POST") << QByteArray("/health") << ok << none << 404
                                  << QByteArray(R"({"error":{"message":"Not found: /health"}})") << QByteArray();
    QTest::newRow("GET completions") << QByteArray("GET") << QByteArray("/v1/chat/completions") << QByteArray() << none << 404
                                     << QByteArray(R"({"error":{"message":"Not found: /v1/chat/completions"}})") << QByteArray();
    // Paths are compared exactly: a slash at the end makes it another, unknown route.
    QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/v1/models/") << QByteArray() << none << 404
                                    << QByteArray(R"({"error":{"message":"Not found: /v1/models/"}})") << QByteArray();
    QTest::newRow("unknown route") << QByteArray("DELETE") << QByteArray("/v1/files") << QByteArray() << none << 404
                                   << QByteArray(R"({"error":{"message":"Not found: /v1/files"}})") << QByteArray();
    // A request that asks the model nothing is refused at once, not run.
    for (const auto &[name, messages] : std::initializer_list<std::pair<const char *, QByteArray>> {
             {"empty message list", R"({"messages":[]})"},
             {"no message list", R"({"model":"corvane-coder"})"},
             {"only items that are not messages", R"({"messages":[1,"hi",null]})"},
             {"system only", R"({"messages":[{"role":"system","content":"be brief"}]})"},
             {"assistant only", R"({"messages":[{"role":"assistant","content":"a"}]})"},
             {"blank user text", R"({"messages":[{"role":"user","content":" \n "},{"role":"user"}]})"},
             {"empty content parts", R"({"messages":[{"role":"user","content":[{"type":"text","text":""}]}],"tools":[]})"},
         })
        QTest::newRow(name) << QByteArray("POST") << QByteArray("/v1/chat/completions") << messages << none << 400
                            << QByteArray(R"({"error":{"message":"messages must hold at least one user message with text","type":"invalid_request_error"}})")
                            << QByteArray();
    // Well-formed JSON whose top level is not an object gets a message of its own, unlike text
    // that does not parse.
    QTest::newRow("array body") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray("[1]") << none << 400
                                << QByteArray(R"({"error":{"message":"Invalid JSON payload"}})") << QByteArray();
    QTest::newRow("string body") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"("hi")") << none << 400
                                 << QByteArray(R"({"error":{"message":"Invalid JSON payload"}})") << QByteArray();
    // Only the start is compared: what follows is the JSON library's own wording, with positions
    // in it.
    QTest::newRow("malformed JSON") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray("{\"messages\": [") << none << 400
                                    << QByteArray(R"({"error":{"message":"[json.exception.parse_error.101] *)") << QByteArray();
    // The byte 0xFF occurs nowhere in valid UTF-8. The encoding gets its own message instead of
    // the parser's.
    QTest::newRow("invalid UTF-8") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray("{\"model\":\"\xff\"}") << none << 400
                                   << QByteArray(R"({"error":{"message":"Request body is not valid UTF-8","type":"invalid_request_error"}})") << QByteArray();
    QTest::newRow("messages as a string") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"({"messages":"hi"})") << none << 400
                                          << QByteArray(R"({"error":{"message":*)") << QByteArray();
    QTest::newRow("stream as a string") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"({"stream":"true"})") << none << 400
                                        << QByteArray(R"({"error":{"message":*)") << QByteArray();
    QTest::newRow("role as a number") << QByteArray("POST") << QByteArray("/v1/chat/completions") << QByteArray(R"({"messages":[{"role":1}]})") << none << 400
                                      << QByteArray(R"({"error":{"message":"A message's role must be a string","type":"invalid_request_error"}})") << QByteArray();
    // The text alone is one byte over the cap, so the body is too large whatever its wrapper adds.
    QTest::newRow("oversize body") << QByteArray("POST") << QByteArray("/v1/chat/completions")
                                   << QByteArray(R"({"messages":[{"role":"user","content":")") + QByteArray(TableBodyLimit + 1, 'a') + QByteArray(R"("}]})")
                                   << none << 413
                                   << QByteArray(R"({"error":{"message":"Request body too large","type":"invalid_request_error"}})")
                                   << QByteArray();
    // Nested far below the body cap, deep enough to overflow a recursive copy.
    const auto nested = [](const char *open, const char *close, int depth, const QByteArray &inner = {}) {
        // Puts depth opening pieces before inner and as many closing ones after it: depth 2 with
        // "[" and "]" gives [[]].
        return QByteArray(open).repeated(depth) + inner + QByteArray(close).repeated(depth);
    };
    const QByteArray tooDeep = R"({"error":{"message":"JSON nested more than 64 levels deep","type":"invalid_request_error"}})";
    const QByteArray post = "POST", completions = "/v1/chat/completions";
    // 200,000 brackets stay below the cap of 524,288 bytes, so the refusal must come from the
    // depth (400) and not from the size (413).
    QTest::newRow("messages 100000 deep") << post << completions << "{\"messages\":" + nested("[", "]", 100000) + "}"
                                          << none << 400 << tooDeep << QByteArray();
    QTest::newRow("tools 100000 deep") << post << completions << "{\"tools\":" + nested("[", "]", 100000) + "}"
                                       << none << 400 << tooDeep << QByteArray();
    // Each level takes 6 bytes, 5 to open and 1 to close, so this body is about 300,000 bytes and
    // also below the cap.
    QTest::newRow("object content 50000 deep")
        << post << completions
        << R"({"messages":[{"role":"user","content":)" + nested("{\"a\":", "}", 50000, "1") + "}]}" << none << 400 << tooDeep << QByteArray();
    // The outer object, the messages array and the message make 3 levels, and 61 more make 64. The
    // first message supplies the user text, because empty arrays hold none and the request would
    // be refused for that.
    QTest::newRow("64 levels are served") << post << completions
                                          << R"({"messages":[{"role":"user","content":"hi"},{"role":"user","content":)" + nested("[", "]", 61) + "}]}"
                                          << none << 200 << QByteArray("*") << QByteArray();
    // 62 levels inside the same 3 make 65, one more than is let through.
    QTest::newRow("65 levels are refused") << post << completions
                                           << R"({"messages":[{"role":"user","content":)" + nested("[", "]", 62) + "}]}"
                                           << none << 400 << tooDeep << QByteArray();
    // Arguments are a string: their nesting is only looked at when decoded,
    // and too deep they stay text.
    QTest::newRow("tool-call arguments 50000 deep")
        << post << completions
        << R"({"messages":[{"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":")" + nested("[", "]", 50000)
               + R"("}}]},{"role":"user","content":"go"}]})"
        << none << 200 << QByteArray("*") << QByteArray();
    // 1e400 is beyond the range of a double, which ends near 1.8e308, so the JSON library refuses
    // it while parsing.
    QTest::newRow("number out of range") << post << completions << QByteArray(R"({"max_tokens":1e400})") << none << 400
                                         << QByteArray(R"({"error":{"message":*)") << QByteArray();
    // This field takes the place of the request's usual Host; failuresGetTheirStatus sees to that.
    QTest::newRow("foreign Host") << QByteArray("GET") << QByteArray("/health") << QByteArray()
                                  << QList<QByteArray> {"Host: attacker.example:8072"} << 403
                                  << QByteArray(R"({"error":{"message":"Forbidden: the bridge answers loopback clients only"}})") << QByteArray();
    // The Host is the loopback one here, so it is the Origin alone that gets the request refused.
    QTest::newRow("foreign Origin") << QByteArray("POST") << QByteArray("/v1/chat/completions") << ok
                                    << QList<QByteArray> {"Origin: https://attacker.example"} << 403 << QByteArray("*") << QByteArray();
    QTest::newRow("null Origin") << QByteArray("POST") << QByteArray("/v1/chat/completions") << ok
                                 << QList<QByteArray> {"Origin: null"} << 403 << QByteArray("*") << QByteArray();
    // A page served from the same machine may call the bridge, and its port need not be the
    // bridge's.
    QTest::newRow("loopback Origin is served") << QByteArray("POST") << QByteArray("/v1/chat/completions") << ok
                                               << QList<QByteArray> {"Origin: http://localhost:3000"} << 200 << QByteArray("*") << QByteArray();

    // Requests a client library would not send, as raw bytes ({PORT} is the
    // bridge's port). Framing two readers could read two ways, a second Host
    // and malformed heads get their status; what cannot read a status line
    // is closed at once.
    const auto raw = [](const char *name, const QByteArray &bytes, int status, const QByteArray &reply) {
        // Leaves the columns of an ordinary request empty and fills raw, which is how
        // failuresGetTheirStatus tells the two kinds of row apart.
        QTest::newRow(name) << QByteArray() << QByteArray() << QByteArray() << QList<QByteArray>() << status << reply << bytes;
    };
    // The table is filled before the row's bridge exists, so its port is not known yet. The test
    // puts it in just before sending.
    const QByteArray host = "Host: 127.0.0.1:{PORT}\r\n";
    const QByteArray rawPost = "POST /v1/chat/completions HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
    const auto refused = [](const char *message) {
        return R"({"error":{"message":")" + QByteArray(message) + R"(","type":"invalid_request_error"}})";
    };
    raw("Content-Length with chunked, body not chunked",
        rawPost + "Content-Length: " + QByteArray::number(ok.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + ok, 400,
        refused("Content-Length together with Transfer-Encoding"));
    raw("chunked, body not chunked", rawPost + "Transfer-Encoding: chunked\r\n\r\n" + ok + "\r\n", 400,
        refused("Malformed chunked body"));
    // Both fields give the same length, and the request is refused all the same: the number of
    // fields decides, not whether they agree.
    raw("two Content-Length fields", rawPost + "Content-Length: " + QByteArray::number(ok.size()) + "\r\nContent-Length: " + QByteArray::number(ok.size()) + "\r\n\r\n" + ok, 400,
        refused("More than one Content-Length"));
    raw("two Host fields, loopback first", "GET /health HTTP/1.1\r\n" + host + "Host: evil.example:{PORT}\r\n\r\n", 400,
        refused("More than one Host field"));
    // HTTP/1.1 requires a Host field. HTTP/1.0 requests may leave it out, as
    // lastRequestClosesTheConnection_data has them do.
    raw("HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400, refused("An HTTP/1.1 request needs one Host field"));
    raw("malformed request line", "GET /health HTTP/1.1 now\r\n" + host + "\r\n", 400, refused("Malformed request line"));
    raw("folded header line", "GET /health HTTP/1.1\r\n" + host + "X-A: 1\r\n 2\r\n\r\n", 400,
        refused("Malformed header field"));
    // A status is sent here because the preface has the form of a request line, with a version
    // that is not served.
    raw("HTTP/2 preface on the plain port", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505,
        refused("Only HTTP/1.0 and HTTP/1.1 are served"));
    raw("TLS ClientHello on the plain port",
        QByteArray::fromHex("16030100f4010000f00303") + QByteArray(200, '\x07'), 0, QByteArray());
    raw("HTTP/0.9 request line", "GET /health\r\n", 0, QByteArray());
}

void TestUsbBridge::failuresGetTheirStatus()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);

    QFETCH(QByteArray, raw);

    // The small cap keeps the oversize row quick and still leaves room for the deeply nested
    // bodies.
    Harness h(TableBodyLimit);
    const QByteArray port = QByteArray::number(h.bridge->servingPort());
    RawHttpReply got;
    if (raw.isEmpty())
    {
        // A row with its own Host must not get the default one as well: two Host fields are
        // refused with 400, and the row would never reach the 403 it is about.
        const bool ownHost = !headers.isEmpty() && headers.first().startsWith("Host:");
        got = rawHttp(h.bridge->servingPort(), method, path, body, headers, !ownHost);
    }
    else
    {
        // A refused stream ends with its reply: the server closes (at once,
        // well before any time-out, when there is no reply).
        const RawExchange exchange = rawExchange(h.bridge->servingPort(), raw.replace("{PORT}", port), 5000);
        // The connection has to be closed by the server within the 5 seconds given to rawExchange.
        // After a head it cannot frame, the server does not know where a next request would start.
        QVERIFY2(exchange.closed, exchange.received.constData());
        got.status = exchange.status();
        got.body = exchange.body();
        // A reply has to announce the close. Where the table gives status 0, not a single byte may
        // have come.
        if (status != 0)
            QVERIFY2(exchange.received.contains("\r\nConnection: close\r\n"), exchange.received.constData());
        else
            QCOMPARE(exchange.received, QByteArray());
    }
    // For a raw row without a reply both sides are 0.
    QCOMPARE(got.status, status);
    // The text before the '*' has to start the body. A lone '*' leaves an empty prefix, which
    // accepts any body, for rows where only the status counts.
    if (reply.endsWith('*'))
        QVERIFY2(got.body.startsWith(reply.chopped(1)), got.body.constData());
    else
        QCOMPARE(got.body, reply);
    // The rows served with 200 are all completions, so exactly one turn is expected for them.
    QCOMPARE(h.worker->sent.size(), qsizetype((status == 200) ? 1 : 0)); // refused requests reach no turn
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
    // The name has to match as a whole. A check of its beginning alone would let this row and the
    // next one through.
    QTest::newRow("localhost as a label") << QByteArray("localhost.evil.com") << 403;
    QTest::newRow("loopback address as a label") << QByteArray("127.0.0.1.nip.io") << 403;
    QTest::newRow("loopback address") << QByteArray("127.0.0.1") << 200;
    // Host names do not depend on case, so capitals must not get a local client refused.
    QTest::newRow("localhost in capitals") << QByteArray("LOCALHOST") << 200;
}

void TestUsbBridge::hostNameIsCheckedOnItsOwnPort()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);

    Harness h;
    const QByteArray host = "Host: " + name + ':' + QByteArray::number(h.bridge->servingPort());
    // The last argument leaves out the default Host, so that the request carries just the one
    // under test.
    const RawHttpReply got = rawHttp(h.bridge->servingPort(), "GET", "/health", {}, {host}, false);
    QCOMPARE(got.status, status);
}

void TestUsbBridge::bodyOverTheLimitGetsAReadable413()
{
    // The product's limit, with bodies too large to sit in the socket buffers:
    // the client is still sending when the answer comes.
    constexpr qint64 Limit = 8 * 1024 * 1024;
    // The cap is given here in full, where the other tests take a smaller one or the default,
    // because the size of the body is the point.
    Harness h(Limit);
    // At the limit the body passes (and, not being JSON, is refused as such,
    // which is quick to find); one byte more is too large.
    const RawHttpReply atLimit = h.post("/v1/chat/completions", QByteArray(Limit, 'x'));
    // The cap is inclusive: 8,388,608 bytes reach the JSON parser and fail there with 400, while
    // 8,388,609 are refused with 413.
    QCOMPARE(atLimit.status, 400);
    QVERIFY2(atLimit.body.contains("parse_error"), atLimit.body.constData());
    const RawHttpReply over = h.post("/v1/chat/completions", QByteArray(Limit + 1, 'x'));
    QCOMPARE(over.status, 413);
    QCOMPARE(over.body, QByteArray(R"({"error":{"message":"Request body too large","type":"invalid_request_error"}})"));

    // A client that waits for "100 Continue" is answered before it sends the
    // body: too large at once, else told to go on.
    const QByteArray port = QByteArray::number(h.bridge->servingPort());
    // Ends after the Expect line without the blank line that closes a head, so each use below adds
    // its own Content-Length and then the end.
    const QByteArray expect = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nExpect: 100-continue\r\n";
    // Only the head is sent. The announced length alone has to bring the 413 and the close.
    const RawExchange early = rawExchange(h.bridge->servingPort(), expect + "Content-Length: " + QByteArray::number(Limit + 1) + "\r\n\r\n");
    QVERIFY(early.closed);
    QCOMPARE(early.status(), 413);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, h.bridge->servingPort());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray body = R"({"messages":[{"role":"user","content":"hi"}]})";
    socket.write(expect + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    QByteArray received;
    // The bytes are collected over several turns of the event loop, since the interim reply may
    // come in pieces. The loop also lets the bridge read the head.
    QVERIFY(QTest::qWaitFor([&] { return (received += socket.readAll()).contains("\r\n\r\n"); }, 5000));
    // An exact comparison: nothing but the interim reply may be sent before the body has come.
    QCOMPARE(received, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    // Sends the missing body on the same connection, where the final reply then follows the
    // interim one.
    const QList<RawHttpReply> replies = rawHttpPipelined(socket, body, 1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().status, 200);
}

void TestUsbBridge::requestsMustArriveInTime()
{
    // A request must be whole within the time-out of when the bridge began to
    // wait for it; one the server works on for longer keeps its connection.
    constexpr int TimeoutMs = 600;
    // Takes the default for the queue's size, which is of no interest here, only to reach the
    // third argument.
    Harness h(4096, UsbBridge::Settings {}.queue.maxHeldBytes, TimeoutMs);
    const quint16 port = h.bridge->servingPort();
    const QByteArray health = rawHttpRequest(port, "GET", "/health");
    const QByteArray post = rawHttpRequest(port, "POST", "/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}]})");
    // Dropping the last two bytes removes the blank line that would end the head, so the X-Slow
    // field continues it. At a byte every 50 ms its 4096 letters alone take more than 200 seconds,
    // far past the time-out of 600 ms.
    const QByteArray endlessHead = health.chopped(2) + "X-Slow: " + QByteArray(4096, 'a');

    // Each client sends its first bytes at once and the rest a byte every 50 ms.
    struct Slow
    {
        // Names the client in the message when it is not closed in time.
        const char *what;
        QByteArray atOnce;
        QByteArray trickled;
        std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    };
    // The slow body lacks its last 10 bytes and trickles only 6 of them, so it never becomes
    // whole. The idle client sends nothing at all, and the last one starts its endless head behind
    // a request that is answered.
    Slow slow[] = {
        {"idle", {}, {}},
        {"slow head", {}, endlessHead},
        {"slow body", post.chopped(10), post.right(10).chopped(4)},
        {"slow head after a reply", health, endlessHead},
    };
    for (Slow &client : slow)
    {
        client.socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.socket->waitForConnected(5000));
        client.socket->write(client.atOnce);
    }
    // One position shared by all clients: each tick sends the byte at this position of every
    // trickled text and then moves on. A client whose text has run out sends nothing more.
    qsizetype sent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (Slow &client : slow)
        {
            if (sent < client.trickled.size())
                client.socket->write(client.trickled.mid(sent, 1));
        }
        ++sent;
    });
    // The timer fires whenever the event loop runs, so the clients go on trickling while the post
    // below waits for its reply.
    trickle.start(50);

    // Meanwhile a turn that takes longer than the time-out, on its own connection.
    h.worker->autoAnswer.reset();
    // 1800 ms, three times the time-out. The time spent on an answer must not count against the
    // client that waits for it.
    h.worker->echoFromThreadAfterMs = 3 * TimeoutMs;
    const RawHttpReply longTurn = h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"slow"}]})");
    QCOMPARE(longTurn.status, 200);
    QVERIFY2(longTurn.body.contains("\"content\":\"slow\""), longTurn.body.constData());

    // A byte now and then must not extend the time allowed, so the trickling clients have to be
    // closed like the idle one. The clients are waited for in turn, each with up to 10 seconds.
    for (const Slow &client : slow)
        QVERIFY2(QTest::qWaitFor([&] { return client.socket->state() == QAbstractSocket::UnconnectedState; }, 10000),
                 client.what);
    // The one with a whole request first had its reply before it was closed.
    QVERIFY(slow[3].socket->readAll().startsWith("HTTP/1.1 200 OK\r\n"));
    // Closing the slow clients has not stopped the server from taking new ones.
    QCOMPARE(h.get("/health").status, 200);
}

void TestUsbBridge::requestNumbersAreClamped()
{
    Harness h;
    h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":100.9})");
    h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":1e300,"temperature":null,"model":null})");
    h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":-1e300})");
    QCOMPARE(h.worker->sent.size(), 3);
    // The fraction is cut off, not rounded: 100.9 gives 100.
    QCOMPARE(h.worker->sent.at(0).maxTokens, 100);
    // Limited to a billion in both directions. 1e300 does not fit an int, and converting it
    // directly would be undefined behaviour.
    QCOMPARE(h.worker->sent.at(1).maxTokens, 1'000'000'000);
    // A null counts as a field left out, for the temperature and for the model below, and gets the
    // default instead of an error.
    QCOMPARE(h.worker->sent.at(1).temperature, 0.2);
    QCOMPARE(h.worker->sent.at(1).model, QStringLiteral("corvane-coder"));
    QCOMPARE(h.worker->sent.at(2).maxTokens, -1'000'000'000);

    // An engine error becomes a 500 with its type, also for a stream request.
    h.worker->autoAnswer.reset();
    QTimer failLater; // once the turn has reached the worker
    // The post below returns only when its reply is in, so the failure has to come from a timer
    // that fires while it waits.
    QObject::connect(&failLater, &QTimer::timeout, [&] {
        // Three turns have been sent above, so the one that has to fail is the fourth. Until it is
        // there, the last request id would still be that of an answered turn.
        if (h.worker->sent.size() < 4)
            return;
        failLater.stop();
        h.worker->answer(h.worker->sent.last().requestId, QString(), QStringLiteral("Prefill failed (code -3)"));
    });
    failLater.start(10);
    const RawHttpReply failed = h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}],"stream":true})");
    // The client asked for a stream and still gets a real error status, so the 200 of an event
    // stream cannot be sent before the result is known.
    QCOMPARE(failed.status, 500);
    QCOMPARE(failed.body, QByteArray(R"x({"error":{"message":"Prefill failed (code -3)","type":"engine_error"}})x"));
    // The same request would fail the same way: clients must not retry it.
    QCOMPARE(failed.header("x-should-retry"), QByteArray("false"));
}

void TestUsbBridge::fullQueueAnswers503()
{
    // Each of these bodies has fewer than 50 bytes, yet a third one does not fit into 40 KiB: a
    // held completion counts for far more than its text.
    Harness h(4096, 40 * 1024); // room for two small completions
    h.worker->autoAnswer.reset();
    // One turn runs (unanswered), one waits; the next finds the queue full.
    QList<std::shared_ptr<QTcpSocket>> clients;
    const QByteArray body = R"({"messages":[{"role":"user","content":"hi"}]})";
    for (int i = 0; i < 2; ++i)
    {
        auto socket = std::make_shared<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, h.bridge->servingPort());
        QVERIFY(socket->waitForConnected(5000));
        socket->write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(h.bridge->servingPort())
                      + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        clients.append(socket);
        // On the first pass this waits until the first turn has reached the worker, so that the
        // second request finds it running. On the second pass it holds already, and the wait for
        // the queue follows the loop.
        QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 2000));
    }
    // Without this wait the next request could come before the second has taken its place, and
    // would be let in instead of refused.
    QVERIFY(QTest::qWaitFor([&] { return h.bridge->queue().waitingTurns() == 1; }, 2000));
    const RawHttpReply refused = h.post("/v1/chat/completions", body);
    QCOMPARE(refused.status, 503);
    // No turn timed yet: 2 s taken for each of the two ahead.
    QVERIFY2(QList<QByteArray>({"3", "4"}).contains(refused.header("retry-after")), refused.head.constData());
    QCOMPARE(refused.body, QByteArray(R"({"error":{"message":"Too many API requests are waiting; try again later","type":"server_busy"}})"));
    // A full queue holds up completions only; health is still answered.
    QCOMPARE(h.get("/health").status, 200);
    // Neither the waiting completion nor the refused one has reached the worker.
    QCOMPARE(h.worker->sent.size(), 1);

    // Stopping with completions waiting drops their connections; the late
    // result then finds nobody to answer.
    h.bridge->stopUsbBridgeServer();
    QVERIFY(QTest::qWaitFor([&] { return clients.at(0)->state() == QAbstractSocket::UnconnectedState; }, 2000));
    // The answer uses the id of the turn that was running when the bridge stopped, so it arrives
    // for a reply whose connection is gone.
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("late"));
    // Gives the late result time to be delivered while the test is still looking; a crash in
    // handling it would show up here.
    QTest::qWait(20);
    QVERIFY(!h.state.httpServer);
}

void TestUsbBridge::bodyTheQueueCannotHoldIsRefusedByItsHead()
{
    constexpr qint64 Mi = 1024 * 1024;
    // The cap on one body is larger than what the queue may hold, so a body can pass the first
    // check and still be too much for the second.
    Harness h(8 * Mi, 6 * Mi);
    h.worker->autoAnswer.reset();
    const quint16 port = h.bridge->servingPort();
    const QByteArray small = R"({"messages":[{"role":"user","content":"hi"}]})";
    // Takes the length as a number instead of the body, so that a head can announce a body that is
    // never sent.
    const auto headOf = [&](qint64 bodyBytes) {
        return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n";
    };
    // One turn runs and holds its place.
    QTcpSocket running;
    running.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(running.waitForConnected(5000));
    running.write(headOf(small.size()) + small);
    // The worker gives no answer, so this turn goes on holding its share of the queue through the
    // checks below.
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 5000));

    // A body that cannot fit beside it (the body alone, before it is
    // parsed) is refused once its head is in: the client has sent none of it.
    for (const qint64 bodyBytes : {8 * Mi, 6 * Mi - 8 * 1024})
    {
        // The first size is more than the whole 6 MiB. The second is 8 KiB below that and would
        // fit into an empty queue, but not beside the running turn, small as its text is.
        QTcpSocket large;
        large.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(large.waitForConnected(5000));
        large.write(headOf(bodyBytes));
        QByteArray received;
        // The reply counts as whole once its JSON has begun after the head and ended with "}}".
        // The test does not rely on the connection being closed.
        QVERIFY(QTest::qWaitFor([&] {
            received += large.readAll();
            return received.contains("\r\n\r\n{") && received.endsWith("}}");
        }, 5000));
        QVERIFY2(received.startsWith("HTTP/1.1 503 Service Unavailable\r\n"), received.constData());
        QVERIFY2(received.contains("\r\nRetry-After: "), received.constData());
        // The same message as for a queue that is full when a whole request arrives, so a client
        // sees one kind of refusal.
        QVERIFY(received.endsWith(R"({"error":{"message":"Too many API requests are waiting; try again later","type":"server_busy"}})"));
    }
    // One that fits is let in and waits for its turn.
    QTcpSocket fits;
    fits.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(fits.waitForConnected(5000));
    // A little over 1 MiB, which fits beside the small turn in the 6 MiB.
    const QByteArray body = R"({"messages":[{"role":"user","content":")" + QByteArray(Mi, 'x') + R"("}]})";
    fits.write(headOf(body.size()) + body);
    // The longer wait is for the megabyte, which has to be received and parsed first.
    QVERIFY(QTest::qWaitFor([&] { return h.bridge->queue().waitingTurns() == 1; }, 10000));
    QCOMPARE(h.worker->sent.size(), 1);

    // With nothing held, even the largest body the bridge takes is let in.
    h.worker->autoAnswer = QStringLiteral("done");
    // The automatic answer is set before this one is given, because the waiting turn can start as
    // soon as the first has ended and would otherwise find nobody to answer it.
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("first"));
    // Both turns have to be over, or the largest body would be refused beside what they still
    // hold.
    QVERIFY(QTest::qWaitFor([&] { return h.state.pendingApiTurns.isEmpty() && h.bridge->queue().waitingTurns() == 0; }, 10000));
    // The wrapper adds 43 bytes to the text, so the body is 21 bytes below the cap of 8 MiB. It is
    // well over the 6 MiB of the queue and is let in only because the queue is empty.
    const QByteArray largest = R"({"messages":[{"role":"user","content":")" + QByteArray(8 * Mi - 64, 'y') + R"("}]})";
    // 8 MiB through the gate, the parse and the reply: slow under a sanitizer on a busy machine.
    QCOMPARE(rawHttp(port, "POST", "/v1/chat/completions", largest, {}, true, 120'000).status, 200);
}

void TestUsbBridge::clientThatLeftIsNotServed()
{
    Harness h;
    h.state.generating = true; // the turn gives way to the chat
    {
        // The socket lives in this block only: its destructor at the end of the block closes the
        // connection while the turn is still held back.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, h.bridge->servingPort());
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray body = R"({"messages":[{"role":"user","content":"hi"}]})";
        socket.write("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(h.bridge->servingPort())
                     + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // Pushes the request out, and the wait after it lets the bridge read it. Without both, the
        // client could be gone before there was a turn to drop.
        QVERIFY(socket.waitForBytesWritten(2000));
        QTest::qWait(50);
    }
    // Lets the bridge notice the closed connection before the chat ends; otherwise the turn could
    // start first.
    QTest::qWait(50);
    h.state.generating = false;
    // Long enough for a turn that was wrongly kept to reach the worker and be seen below.
    QTest::qWait(200);
    QVERIFY(h.worker->sent.isEmpty()); // no engine time for nobody
    // The check that follows a "nothing happened": a client that stays is served, so the empty
    // list was not due to a bridge that had stopped working.
    QCOMPARE(h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}]})").status, 200);
    QCOMPARE(h.worker->sent.size(), 1);
}

namespace
{
    // The content goes into the JSON as it is, so callers have to pass text without quotes,
    // backslashes or line breaks. The caller keeps the socket: letting go of the last pointer
    // closes the connection.
    std::shared_ptr<QTcpSocket> sendCompletion(quint16 port, const QByteArray &content)
    {
        // Not waited for: the bridge accepts on this thread. The request goes
        // out once the connection is up.
        auto socket = std::make_shared<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        const QByteArray body = R"({"messages":[{"role":"user","content":")" + content + R"("}]})";
        socket->write(rawHttpRequest(port, "POST", "/v1/chat/completions", body));
        return socket;
    }

    // Reads what has come and returns the status, or 0 until the whole head is there, so it can be
    // called again and again from a wait. Each socket needs its own buffer kept between calls,
    // because readAll() hands out every byte only once.
    int statusOf(QTcpSocket &socket, QByteArray &received)
    {
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return 0;
        // "HTTP/1.1 200 OK" splits at the blanks, and the second part is the status.
        const QList<QByteArray> statusLine = received.left(received.indexOf('\r')).split(' ');
        return (statusLine.size() > 1) ? statusLine.at(1).toInt() : 0;
    }
}

void TestUsbBridge::waitingClientThatLeavesFreesItsPlace()
{
    Harness h(4096, 40 * 1024); // room for two small completions
    h.worker->autoAnswer.reset();
    const quint16 port = h.bridge->servingPort();
    const auto running = sendCompletion(port, "running");
    // The first turn has to be running before the second request is sent, so that it is certain
    // which of the two waits.
    QVERIFY(QTest::qWaitFor([&] { return h.worker->sent.size() == 1; }, 5000));
    auto leaving = sendCompletion(port, "leaving");
    QVERIFY(QTest::qWaitFor([&] { return h.bridge->queue().waitingTurns() == 1; }, 5000));
    QCOMPARE(h.post("/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}]})").status, 503); // full

    // The waiting client goes: its place is free while the first turn still runs.
    leaving->abort();
    // Drops the last pointer to the socket, so nothing of this client is left on the test's side.
    leaving.reset();
    // The worker has answered nothing so far, so the place can only have become free because the
    // client left.
    QVERIFY(QTest::qWaitFor([&] { return h.bridge->queue().waitingTurns() == 0; }, 5000));
    const auto next = sendCompletion(port, "next");
    // The same kind of request was refused with 503 while the other client waited; now it is let
    // in.
    QVERIFY(QTest::qWaitFor([&] { return h.bridge->queue().waitingTurns() == 1; }, 5000));
    QCOMPARE(h.worker->sent.size(), 1);

    // No turn runs for the client that left.
    h.worker->autoAnswer = QStringLiteral("later");
    // Ends the running turn. The one still waiting follows by itself and gets the automatic answer
    // set just before.
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("first"));
    QByteArray first;
    QByteArray third;
    // One buffer for each socket, since the heads may arrive over several calls.
    QVERIFY(QTest::qWaitFor([&] { return (statusOf(*running, first) == 200) && (statusOf(*next, third) == 200); }, 5000));
    // Two turns for the three clients that were let in: the second turn belongs to "next", and
    // "leaving" never reached the worker.
    QCOMPARE(h.worker->sent.size(), 2);
    QCOMPARE(h.worker->sent.at(1).contents.last(), QStringLiteral("next"));
}

void TestUsbBridge::burstOf64IsAllAnswered()
{
    // The app's own limits; the engine holds the first turn until all 64 are in.
    Harness h;
    h.worker->autoAnswer.reset();
    const quint16 port = h.bridge->servingPort();
    QList<std::shared_ptr<QTcpSocket>> clients;
    // Nothing in this loop runs the event loop, so the bridge meets all the clients at once in the
    // wait below.
    for (int i = 0; i < 64; ++i)
    {
        clients.append(sendCompletion(port, "burst " + QByteArray::number(i)));
        QVERIFY(clients.last());
    }
    // One turn runs and 63 wait, which accounts for all 64: none was refused and none has been
    // answered yet.
    QVERIFY(QTest::qWaitFor([&] { return (h.worker->sent.size() == 1) && (h.bridge->queue().waitingTurns() == 63); }, 20000));
    // Has to be set before the first turn is answered, since each of the other 63 starts when the
    // one before it ends and needs an answer at once.
    h.worker->autoAnswer = QStringLiteral("ok");
    h.worker->answer(h.worker->sent.first().requestId, QStringLiteral("ok"));
    QList<QByteArray> received(clients.size());
    QVERIFY(QTest::qWaitFor([&] {
        // Stops at the first client without a reply and starts over on the next call. What has
        // been read is kept in its buffer, so nothing is lost.
        for (qsizetype i = 0; i < clients.size(); ++i)
            if (statusOf(*clients.at(i), received[i]) == 0)
                return false;
        return true;
    }, 20000));
    // Checked after the wait, because the wait accepts any status: a 503 would end it as well.
    for (qsizetype i = 0; i < clients.size(); ++i)
        QVERIFY2(received.at(i).startsWith("HTTP/1.1 200 "), received.at(i).left(200).constData());
    QCOMPARE(h.worker->sent.size(), 64);
}

void TestUsbBridge::pipelinedRequestsAreAllAnswered_data()
{
    // One letter per request, all written in one send: H GET /health, M GET
    // /v1/models, C a completion, S a streamed completion, D HEAD /health (the
    // health reply's head, without its body).
    QTest::addColumn<QByteArray>("order");
    // The delay makes the quick replies ready long before the completions ahead of them, so a
    // reply sent out of order would show. The row with 0 covers answers that come at once.
    QTest::addColumn<int>("answerMs");
    QTest::newRow("gets around completions") << QByteArray("HCMCC") << 40;
    QTest::newRow("streams among gets") << QByteArray("HSMSC") << 40;
    QTest::newRow("completions first") << QByteArray("CCSH") << 40;
    QTest::newRow("stream then get") << QByteArray("SM") << 40;
    QTest::newRow("answered at once") << QByteArray("CHSMC") << 0;
    QTest::newRow("head among them") << QByteArray("DCDH") << 40;
}

void TestUsbBridge::pipelinedRequestsAreAllAnswered()
{
    QFETCH(QByteArray, order);
    QFETCH(int, answerMs);

    Harness h;
    h.worker->autoAnswer.reset();
    // The worker sends the user's text back as its answer, which lets each reply be matched to its
    // request.
    h.worker->echoFromThreadAfterMs = answerMs;
    const quint16 port = h.bridge->servingPort();
    QByteArray requests;
    for (qsizetype i = 0; i < order.size(); ++i)
    {
        // The outer object is left open here and closed further down, either directly or after
        // "stream":true. The number in the text is the request's place in the order.
        const QByteArray turn = R"({"messages":[{"role":"user","content":"turn )" + QByteArray::number(i) + R"("}])";
        if (order[i] == 'H')
            requests += rawHttpRequest(port, "GET", "/health");
        else if (order[i] == 'D')
            requests += rawHttpRequest(port, "HEAD", "/health");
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
    QList<qsizetype> heads;
    // The reader has to be told which replies answer a HEAD: they give a Content-Length but no
    // body, and it would otherwise take the next reply for the body.
    for (qsizetype i = 0; i < order.size(); ++i)
        if (order[i] == 'D')
            heads.append(i);
    const QList<RawHttpReply> replies = rawHttpPipelined(socket, requests, order.size(), 10000, heads);
    QCOMPARE(replies.size(), order.size());
    for (qsizetype i = 0; i < order.size(); ++i)
    {
        const RawHttpReply &reply = replies.at(i);
        QCOMPARE(reply.status, 200);
        // The echoed number has to be the request's own place, so two completions that changed
        // places would be found.
        const QByteArray content = "\"content\":\"turn " + QByteArray::number(i) + '"';
        switch (order[i])
        {
        case 'D':
            QVERIFY(reply.body.isEmpty());
            QCOMPARE(reply.header("content-type"), QByteArray("application/json; charset=utf-8"));
            QVERIFY(reply.header("content-length").toInt() > 0); // the length the GET's body has
            break;
        case 'H': QVERIFY2(reply.body.startsWith(R"({"ok":true,)"), reply.body.constData()); break;
        case 'M': QVERIFY2(reply.body.startsWith(R"({"object":"list",)"), reply.body.constData()); break;
        case 'C':
            QVERIFY2(reply.body.contains("\"object\":\"chat.completion\"") && reply.body.contains(content),
                     reply.body.constData());
            break;
        // The one letter left is S: the events have to carry the turn's own text and run up to the
        // [DONE] mark.
        default:
            QCOMPARE(reply.header("content-type"), QByteArray("text/event-stream; charset=utf-8"));
            QVERIFY2(reply.body.contains(content) && reply.body.endsWith("data: [DONE]\n\n"), reply.body.constData());
        }
    }
    // Only completions reach the worker, and each of them once.
    QCOMPARE(h.worker->sent.size(), order.count('C') + order.count('S'));

    // The connection stays open and serves the next request.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    // A second round on the same socket also shows that no stray bytes were left behind the first
    // replies.
    const QList<RawHttpReply> after = rawHttpPipelined(socket, rawHttpRequest(port, "GET", "/health"), 1);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().status, 200);
}

void TestUsbBridge::refusalWaitsForTheRepliesBefore()
{
    // A completion, then a request the gate refuses, in one send: the
    // completion is answered first, then the refusal, then the connection closes.
    Harness h;
    h.worker->autoAnswer.reset();
    // The refusal can be decided at once while the completion takes 40 ms, so the two would change
    // places if the refusal did not wait.
    h.worker->echoFromThreadAfterMs = 40;
    const quint16 port = h.bridge->servingPort();
    // The two lengths agree and fit the body. It is the repeated field that gets the request
    // refused.
    const QByteArray ambiguous = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}";
    const RawExchange exchange = rawExchange(
        port, rawHttpRequest(port, "POST", "/v1/chat/completions", R"({"messages":[{"role":"user","content":"first"}]})")
                  + ambiguous);
    QVERIFY(exchange.closed);
    QVERIFY2(exchange.received.startsWith("HTTP/1.1 200 OK\r\n"), exchange.received.constData());
    const qsizetype refusal = exchange.received.indexOf("HTTP/1.1 400 Bad Request\r\n");
    // The refusal has to come after the text of the first answer. If it is missing, indexOf gives
    // -1 and the check fails.
    QVERIFY2(refusal > exchange.received.indexOf("\"content\":\"first\""), exchange.received.constData());
    QVERIFY(exchange.received.endsWith(R"({"error":{"message":"More than one Content-Length","type":"invalid_request_error"}})"));
    // The refused request is a completion too, but it must not become a turn.
    QCOMPARE(h.worker->sent.size(), 1);
}

void TestUsbBridge::lastRequestClosesTheConnection_data()
{
    // A request after which the client wants the connection closed is
    // answered, its reply says "Connection: close", the connection closes
    // and what was sent after it gets no answer.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("status");
    const QByteArray body = R"({"messages":[{"role":"user","content":"hi"}]})";
    // HTTP/1.0 closes by default, and it needs no Host field. In the rows that have one, the test
    // replaces the % by the port.
    QTest::newRow("HTTP/1.0 without keep-alive") << QByteArray("GET /health HTTP/1.0\r\n\r\n") << 200;
    QTest::newRow("HTTP/1.0 HEAD") << QByteArray("HEAD /v1/models HTTP/1.0\r\n\r\n") << 200;
    QTest::newRow("HTTP/1.1 close") << QByteArray("GET /health HTTP/1.1\r\nHost: 127.0.0.1:%\r\nConnection: close\r\n\r\n")
                                    << 200;
    QTest::newRow("HTTP/1.1 close, not found") << QByteArray("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1:%\r\nConnection: close\r\n\r\n")
                                               << 404;
    // The field lists both options, and "close" has to win over the "keep-alive" before it.
    QTest::newRow("a completion with close")
        << "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:%\r\nConnection: keep-alive, close\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body
        << 200;
}

void TestUsbBridge::lastRequestClosesTheConnection()
{
    QFETCH(QByteArray, first);
    QFETCH(int, status);
    Harness h;
    const quint16 port = h.bridge->servingPort();
    // The second request goes out in the same send, so it is already with the server when the
    // first one is answered.
    const RawExchange exchange = rawExchange(port, first.replace('%', QByteArray::number(port))
                                                       + rawHttpRequest(port, "GET", "/v1/models"), 5000);
    QVERIFY2(exchange.closed, exchange.received.constData());
    QCOMPARE(exchange.status(), status);
    QCOMPARE(exchange.received.count("HTTP/1."), 1); // a status line: HTTP/1.0 ones are answered in 1.0
    // Lower case throughout, because the names of header fields may be written either way.
    const QByteArray head = exchange.received.left(exchange.received.indexOf("\r\n\r\n")).toLower();
    QVERIFY2(head.contains("\r\nconnection: close"), head.constData());
    // A reply that says both would leave the client to choose, so keep-alive must not appear
    // beside the close.
    QVERIFY2(!head.contains("keep-alive"), head.constData());
    const bool toHead = first.startsWith("HEAD");
    // The reply to the HEAD row must have no body, and each of the others must have one.
    QCOMPARE(exchange.body().isEmpty(), toHead);
}

void TestUsbBridge::persistentRequestsKeepIt_data()
{
    QTest::addColumn<QByteArray>("first");
    // HTTP/1.0 keeps a connection only when asked to; the two HTTP/1.1 rows send no Connection
    // field and rely on the default.
    QTest::newRow("HTTP/1.0 with keep-alive") << QByteArray("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    QTest::newRow("HTTP/1.1") << QByteArray("GET /health HTTP/1.1\r\nHost: 127.0.0.1:%\r\n\r\n");
    QTest::newRow("HEAD, HTTP/1.1") << QByteArray("HEAD /health HTTP/1.1\r\nHost: 127.0.0.1:%\r\n\r\n");
}

void TestUsbBridge::persistentRequestsKeepIt()
{
    QFETCH(QByteArray, first);
    Harness h;
    const quint16 port = h.bridge->servingPort();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(5000));
    const bool toHead = first.startsWith("HEAD");
    // The same path is asked for twice, first in the row's way and then as a plain GET, so the two
    // replies can be compared. Place 0 is marked as a HEAD when it is one, so the reader does not
    // wait for its body.
    const QList<RawHttpReply> replies
        = rawHttpPipelined(socket, first.replace('%', QByteArray::number(port)) + rawHttpRequest(port, "GET", "/health"),
                           2, 10000, toHead ? QList<qsizetype> {0} : QList<qsizetype> {});
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).status, 200);
    QCOMPARE(replies.at(1).status, 200);
    // A HEAD's head is the GET's: the same length, no body.
    QCOMPARE(replies.at(0).header("content-length"), replies.at(1).header("content-length"));
    QCOMPARE(replies.at(0).body.isEmpty(), toHead);
    QVERIFY(replies.at(1).body.startsWith(R"({"ok":true,)"));
    // The connection being open at this moment is not enough: the reply must not announce a close
    // either, or a client would give it up.
    QVERIFY(!replies.at(0).header("connection").toLower().contains("close"));
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

void TestUsbBridge::startStopAndBindFailure()
{
    // Declared first, so it is destroyed last: the folder outlives the state and the bridge, which
    // use it until their end.
    QTemporaryDir sandbox;
    FakeApiWorker *worker = nullptr;
    // Built by hand instead of through Harness, because the port has to be taken before the bridge
    // first tries to bind. The state owns the fake worker; the plain pointer only looks at it.
    CorvaneMainShellState state(shellServicesFor([&worker] {
        auto fake = std::make_unique<FakeApiWorker>();
        worker = fake.get();
        return std::unique_ptr<IWorkerController>(std::move(fake));
    }));
    // Set before start(), so that the log read further down is written into the temporary folder.
    state.setSandboxDir(sandbox.path());
    state.start();

    // Somebody else holds the port: the bind fails and is logged.
    QTcpServer squatter;
    // With port 0 the system picks a free one, so the test does not depend on any fixed port being
    // unused.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    UsbBridge::Settings settings;
    settings.port = squatter.serverPort();
    UsbBridge bridge(state, settings);
    bridge.startUsbBridgeServer();
    QVERIFY(!state.httpServer);
    // A port of 0 stands for a bridge that is not serving.
    QCOMPARE(bridge.servingPort(), quint16(0));
    // The status line says so, with the port and the reason; a retry that
    // fails the same way is not logged again.
    QVERIFY(state.statusBanner);
    QVERIFY(state.statusBanner->startsWith(QStringLiteral("Bridge unavailable on 127.0.0.1:%1: ").arg(settings.port)));
    // Something has to follow the fixed beginning: the reason, whose wording depends on the system
    // and is not compared.
    QVERIFY(state.statusBanner->size() > QStringLiteral("Bridge unavailable on 127.0.0.1:%1: ").arg(settings.port).size());
    bridge.startUsbBridgeServer();
    QVERIFY(!state.httpServer);
    QFile log(sandbox.filePath("corvane_crash_telemetry.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Two failed starts, one line in the log.
    QCOMPARE(log.readAll().count("\"event\":\"USB_BRIDGE_BIND_FAIL\""), 1);
    // Closed so that the next open() starts from the beginning and also sees what has been written
    // since.
    log.close();
    QVERIFY(state.isShown()); // the rest of the app goes on

    // Once it is free, a new start binds; a second start changes nothing.
    squatter.close();
    // The same bridge object is used again: a failed start must leave nothing behind that stops a
    // later one.
    bridge.startUsbBridgeServer();
    QVERIFY(state.httpServer);
    QVERIFY(!state.statusBanner); // the failure it told of is over
    QHttpServer *first = state.httpServer;
    bridge.startUsbBridgeServer();
    // The same pointer as before: the second start has neither replaced the running server nor
    // made another one.
    QCOMPARE(state.httpServer, first);
    QCOMPARE(bridge.servingPort(), settings.port);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Compared as raw text, so the names, their order and the missing blanks of the log line are
    // part of the check.
    QVERIFY(log.readAll().contains(QStringLiteral("\"event\":\"USB_BRIDGE_STARTED\",\"host\":\"127.0.0.1\",\"port\":%1").arg(settings.port).toUtf8()));

    bridge.stopUsbBridgeServer();
    QVERIFY(!state.httpServer);
    QTcpServer again;
    // Binding the port from outside is the real proof that stopping let go of it; a cleared
    // pointer would not show a listener left open.
    QVERIFY(again.listen(QHostAddress::LocalHost, settings.port)); // the port is free again
    QCOMPARE(UsbBridge::Settings {}.port, quint16(8072));           // the product's port
}

QTEST_MAIN(TestUsbBridge)
#include "testusbbridge.moc"
