// Load on the loopback bridge: a small client of ours keeps several
// connections busy for a bounded time, and the bridge's cost per completion
// is set against the same completion through the engine exports directly,
// measured in the same run.
//
//   bench-bridge-load [--real] [--seconds S] [--max-requests N]
//
// Without --real the engine is the fake engine library (scripted answers in
// microseconds), so the ratio shows the bridge's own overhead: HTTP, JSON,
// normalisation, the queue and the worker hand-over. With --real it is the
// engine library with a generated model.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "bridge/messagenormalizer.h"
#include "bridge/usbbridge.h"
#include "directbaseline.h"
#include "loadclient.h"
#include "shell/state/corvanemainshellstate.h"
#include "shellservicesfor.h"
#include "workeradapter.h"

namespace
{
    const QByteArray RequestBody =
        R"({"model":"bench-model","max_tokens":64,"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Say hello."}]})";

    struct Options
    {
        bool real = false;
        int seconds = 3;
        int maxRequests = 2000;
    };

    Options parse(const QStringList &args)
    {
        Options o;
        for (qsizetype i = 1; i < args.size(); ++i)
        {
            if (args[i] == QLatin1StringView("--real"))
                o.real = true;
            else if ((args[i] == QLatin1StringView("--seconds")) && (i + 1 < args.size()))
                o.seconds = std::clamp(args[++i].toInt(), 1, 60);
            else if ((args[i] == QLatin1StringView("--max-requests")) && (i + 1 < args.size()))
                o.maxRequests = std::clamp(args[++i].toInt(), 1, 100000);
        }
        return o;
    }

    LoadClient::Result runLoad(quint16 port, int connections, int maxRequests, int maxMs)
    {
        QThread thread;
        auto *client = new LoadClient(port, RequestBody, connections, maxRequests, maxMs);
        client->moveToThread(&thread);
        LoadClient::Result result;
        QEventLoop wait;
        QObject::connect(client, &LoadClient::finished, &wait, [&](const LoadClient::Result &r) {
            result = r;
            wait.quit();
        }, Qt::QueuedConnection);
        QObject::connect(&thread, &QThread::started, client, &LoadClient::run);
        QObject::connect(&thread, &QThread::finished, client, &QObject::deleteLater);
        thread.start();
        wait.exec();
        thread.quit();
        thread.wait();
        return result;
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const Options options = parse(app.arguments());

    QTemporaryDir dir;
    const QString models = dir.filePath(QStringLiteral("models"));
    QDir().mkpath(models);
    const QString modelFile = models + QStringLiteral("/bench-model.gguf");
    QString engine = QStringLiteral(BRIDGE_BENCH_FAKE_ENGINE);
#ifdef BRIDGE_BENCH_REAL_ENGINE
    if (options.real)
    {
        engine = QStringLiteral(BRIDGE_BENCH_REAL_ENGINE);
        QFile::link(QStringLiteral(BRIDGE_BENCH_MODEL), modelFile);
    }
#else
    if (options.real)
    {
        std::fprintf(stderr, "bench-bridge-load: built without the engine library\n");
        return 1;
    }
#endif
    if (!options.real)
    {
        QFile file(modelFile);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(52'428'801))
            return 1;
    }

    const NormalizedChat chat = normalizeOpenAiMessages(nlohmann::ordered_json::parse(RequestBody.toStdString())["messages"], nullptr);
    const int directCount = options.real ? 10 : 20000;
    const DirectBaseline direct = measureDirectCompletion(engine, modelFile, chat.roles, chat.contents, 64, directCount);
    if (direct.usPerCompletion < 0.0)
    {
        std::fprintf(stderr, "bench-bridge-load: direct completion failed: %s\n", qPrintable(direct.error));
        return 1;
    }

    WorkerConfig config;
    config.engineLibraryPaths = {engine};
    config.phoneModelsFolder = models;
    config.spoolFile = dir.filePath(QStringLiteral("spool/burst.txt"));
    CorvaneMainShellState state(shellServicesFor([config] { return std::unique_ptr<IWorkerController>(std::make_unique<TestWorkerAdapter>(config)); }));
    state.setSandboxDir(dir.path());
    state.cpuThreads = 4;
    state.start();
    UsbBridge::Settings settings;
    settings.port = 0; // loopback only, a free port
    settings.queue.maxWaitingTurns = 64;
    UsbBridge bridge(state, settings);
    bridge.startUsbBridgeServer();
    if (!bridge.servingPort())
        return 1;

    // Warm-up: binds the library and mounts the model in the worker.
    const LoadClient::Result warm = runLoad(bridge.servingPort(), 1, 3, 60'000);
    if (warm.served < 1)
    {
        std::fprintf(stderr, "bench-bridge-load: the bridge served no warm-up request\n");
        return 1;
    }

    std::printf("bench-bridge-load: %s engine, completions of at most 64 tokens, %d s or %d requests per run\n",
                options.real ? "real" : "fake (scripted)", options.seconds, options.maxRequests);
    std::printf("direct exports (cv_g72_06 + finish): %.1f us per completion\n", direct.usPerCompletion);
    std::printf("%11s %8s %7s %9s %16s %14s %10s\n", "connections", "served", "errors", "wall ms", "us/completion",
                "overhead us", "ratio");
    for (const int connections : {1, 4, 8, 16})
    {
        const LoadClient::Result r = runLoad(bridge.servingPort(), connections, options.maxRequests, options.seconds * 1000);
        const double perCompletion = (r.served > 0) ? (r.wallMs * 1000.0 / r.served) : 0.0;
        std::printf("%11d %8d %7d %9.0f %16.1f %14.1f %9.1fx\n", connections, r.served, r.errors, r.wallMs, perCompletion,
                    perCompletion - direct.usPerCompletion, perCompletion / direct.usPerCompletion);
    }
    std::fflush(stdout);
    bridge.stopUsbBridgeServer();
    state.teardown();
    return 0;
}
