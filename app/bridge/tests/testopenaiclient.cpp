// The running bridge against a client nobody here wrote: the official
// `openai` package under node sends plain, streamed and tool-call requests
// (data/openai-client.cjs). The engine behind the worker is the fake engine
// with scripted answers or, in the real variant, the engine library with a
// generated ChatML model.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "bridge/usbbridge.h"
#include "ggufheaderbytes.h"
#include "rawhttpclient.h"
#include "shell/state/corvanemainshellstate.h"
#include "shellservicesfor.h"
#include "workeradapter.h"

#ifndef CORVANE_REAL_ENGINE
#include "fakeengine.h"
#endif

namespace
{
    const QString ModelStem = QStringLiteral("fixture-chatml");

    struct Bridge
    {
        // sandboxDir: where the shell keeps its models folder (a fresh one when empty).
        explicit Bridge(const WorkerConfig &config, const QString &sandboxDir = QString())
            : state(shellServicesFor([config] { return std::unique_ptr<IWorkerController>(std::make_unique<TestWorkerAdapter>(config)); }))
        {
            state.setSandboxDir(sandboxDir.isEmpty() ? sandbox.path() : sandboxDir);
            state.cpuThreads = 4;
            state.start();
            UsbBridge::Settings settings;
            settings.port = 0; // parallel runs must not collide
            bridge = std::make_unique<UsbBridge>(state, settings);
            bridge->startUsbBridgeServer();
        }

        QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(bridge->servingPort()); }

        QTemporaryDir sandbox;
        CorvaneMainShellState state;
        std::unique_ptr<UsbBridge> bridge;
    };

    // Runs the client while this thread's event loop serves the bridge.
    void runClient(const Bridge &bridge, const QString &mode)
    {
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(CORVANE_NPM_ROOT));
        node.setProcessEnvironment(env);
        node.setProcessChannelMode(QProcess::MergedChannels);
        node.start(QStringLiteral(CORVANE_NODE), {QStringLiteral(CLIENT_SCRIPT), bridge.baseUrl(), ModelStem, mode});
        QVERIFY(node.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return node.state() == QProcess::NotRunning; }, 600000));
        const QByteArray output = node.readAll();
        qInfo().noquote() << output;
        QCOMPARE(node.exitStatus(), QProcess::NormalExit);
        QVERIFY2(node.exitCode() == 0, output.constData());
        QVERIFY(output.contains("all checks passed"));
    }

    // Requests written in one send, completions among them, are answered in
    // order on their connection while the engine answers from the worker's
    // thread, and the connection stays open.
    void checkPipelined(const Bridge &bridge)
    {
        const quint16 port = bridge.bridge->servingPort();
        const QByteArray turn = R"({"model":"fixture-chatml","max_tokens":8,"messages":[{"role":"user","content":"hi"}])";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        const QList<RawHttpReply> replies = rawHttpPipelined(
            socket,
            rawHttpRequest(port, "GET", "/health") + rawHttpRequest(port, "POST", "/v1/chat/completions", turn + "}")
                + rawHttpRequest(port, "GET", "/v1/models")
                + rawHttpRequest(port, "POST", "/v1/chat/completions", turn + R"(,"stream":true})")
                + rawHttpRequest(port, "POST", "/v1/chat/completions", turn + "}"),
            5, 300000);
        QCOMPARE(replies.size(), 5);
        const QList<QByteArray> starts = {R"({"ok":true,)", R"({"id":"chatcmpl_)", R"({"object":"list",)", "data: {",
                                          R"({"id":"chatcmpl_)"};
        for (qsizetype i = 0; i < replies.size(); ++i)
        {
            QCOMPARE(replies.at(i).status, 200);
            QVERIFY2(replies.at(i).body.startsWith(starts.at(i)), replies.at(i).body.constData());
        }
        QVERIFY(replies.at(3).body.endsWith("data: [DONE]\n\n"));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }
}

class TestOpenAiClient final : public QObject
{
    Q_OBJECT

private slots:
    void officialClient();
#ifndef CORVANE_REAL_ENGINE // needs no engine: the fake-engine variant runs it
    void missingEngineLibraryFailsAtOnce();
#endif
};

void TestOpenAiClient::officialClient()
{
    // The model sits only where the bridge's model list reads; the worker's
    // own companion folder stays empty.
    QTemporaryDir dir;
    const QString companion = dir.filePath(QStringLiteral("companion-models"));
    QDir().mkpath(companion);
    const QString models = dir.filePath(QStringLiteral("sandbox/models"));
    QDir().mkpath(models);
    const QString modelFile = models + u'/' + ModelStem + QStringLiteral(".gguf");

#ifdef CORVANE_REAL_ENGINE
    QVERIFY(QFile::link(QStringLiteral(CORVANE_BUILD_DIR "/test-models/bridge-chatml.gguf"), modelFile));
    WorkerConfig config;
    config.engineLibraryPaths = {QStringLiteral(CORVANE_ENGINE_LIBRARY)};
    config.phoneModelsFolder = companion;
    config.spoolFile = dir.filePath(QStringLiteral("spool/burst.txt"));
    Bridge bridge(config, dir.filePath(QStringLiteral("sandbox")));

    // One short request first: an engine that cannot answer fails here, with its reason.
    const RawHttpReply probe = rawHttp(bridge.bridge->servingPort(), "POST", "/v1/chat/completions",
                                       R"({"model":"fixture-chatml","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})",
                                       {}, true, 300000);
    qInfo() << "probe status" << probe.status;
    QVERIFY2(probe.status == 200, probe.body.constData());
    runClient(bridge, QStringLiteral("real"));
#else
    FakeEngine fake(QStringLiteral("full"), dir);
    QVERIFY(fake.open());
    {
        // A GGUF header, so that the worker counts it as a model file.
        QFile file(modelFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ggufHeaderBytes()) > 0 && file.resize(52'428'801));
    }
    const QString call = QStringLiteral("<tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}\n</tool_call>");
    const QJsonArray answers = {
        QJsonObject {{"text", "<think>greet</think>Hello from Corvane."}, {"stats", jsonNumbers({4})}},
        QJsonObject {{"text", "One, two, three."}, {"stats", jsonNumbers({5})}},
        QJsonObject {{"text", call}, {"stats", jsonNumbers({12})}},
        QJsonObject {{"text", "It is sunny in Paris."}, {"stats", jsonNumbers({6})}},
        QJsonObject {{"text", call}, {"stats", jsonNumbers({12})}},
    };
    fake.script({{"cv_g72_21_burst_spool_dlss", QJsonObject {{"sequence", answers}}}});
    Bridge bridge(fake.config(companion), dir.filePath(QStringLiteral("sandbox")));
    runClient(bridge, QStringLiteral("fake"));

    // The engine saw the normalised conversations, the tool result included.
    const QList<QJsonArray> prefills = fake.callsOf(QStringLiteral("cv_g72_06"));
    QCOMPARE(prefills.size(), 5 + 64); // the checks, then the burst: each completion run once
    QVERIFY(prefills.at(3).at(1).toString().contains(QStringLiteral("<tool_response>\n{\"name\":\"tool\",\"content\":\"sunny, 21 C\"}")));
    QVERIFY(prefills.at(2).at(1).toString().contains(QStringLiteral("- get_weather(city*:string): Current weather for a city")));
#endif
    checkPipelined(bridge);
}

#ifndef CORVANE_REAL_ENGINE
void TestOpenAiClient::missingEngineLibraryFailsAtOnce()
{
    // No library to bind: the worker's error reply ends the waiting request
    // with an engine error instead of the 480 s limit.
    QTemporaryDir dir;
    WorkerConfig config;
    config.engineLibraryPaths = {dir.filePath(QStringLiteral("libcorvane_llama_moe.so"))};
    config.phoneModelsFolder = dir.path();
    Bridge bridge(config);
    const RawHttpReply reply = rawHttp(bridge.bridge->servingPort(), "POST", "/v1/chat/completions", R"({"messages":[{"role":"user","content":"hi"}]})");
    QCOMPARE(reply.status, 500);
    QVERIFY2(reply.body.contains("\"type\":\"engine_error\"") && reply.body.contains("libcorvane_llama_moe.so"),
             reply.body.constData());
    QVERIFY(bridge.state.pendingApiTurns.isEmpty());
}
#endif

QTEST_MAIN(TestOpenAiClient)
#include "testopenaiclient.moc"
