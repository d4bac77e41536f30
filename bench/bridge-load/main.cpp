// Load on the loopback bridge: a small client of ours keeps 1, 4 or 16
// connections busy, and the bridge's time per completion is set against the
// same completion through the engine exports directly. Both sides run in
// alternating batches in the same run (which goes first alternates by round),
// decode greedily, and must report the same token counts; medians and minima
// over the batches are printed, and the median of each round's pair of
// batches. The direct calls run on the worker's thread, as the bridge's
// turns do. The overhead is the client's time per
// completion minus the worker's own prefill and burst time for it (the
// `engineSec` of each `openai_result`), so the engine's own swings cancel.
//
//   bench-bridge-load [--real] [--rounds R] [--per-batch N] [--passive]
//
// Defaults: 7 rounds of 400 completions per side with the fake engine, 3 of 16
// with the real one (a real completion takes seconds on a loaded machine).
//
// Without --real the engine is the fake engine library (scripted answers in
// microseconds), so the figures show the bridge's own cost: HTTP, JSON,
// normalisation, the queue and the worker hand-over. With --real it is the
// engine library with a generated model, and the ratio is the one the bridge's
// users see.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "benchshell.h"
#include "bridge/messagenormalizer.h"
#include "bridge/usbbridge.h"
#include "directbaseline.h"
#include "loadclient.h"
#include "shell/state/corvanemainshellstate.h"
#include "shellservicesfor.h"
#include "workeradapter.h"
#include "worker/workerprotocol.h"

namespace
{
    const QByteArray RequestBody =
        R"({"model":"bench-model","max_tokens":64,"temperature":0,"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Say hello."}]})";

    constexpr int MaxTokens = 64;
    constexpr int ConnectionCounts[] = {1, 4, 16};

    struct Options
    {
        bool real = false;
        int rounds = 7;
        int perBatch = 0; // 0: the engine's default
        bool passive = false;
    };

    Options parse(const QStringList &args)
    {
        Options o;
        bool roundsGiven = false;
        for (qsizetype i = 1; i < args.size(); ++i)
        {
            if (args[i] == QLatin1StringView("--real"))
                o.real = true;
            else if ((args[i] == QLatin1StringView("--rounds")) && (i + 1 < args.size()))
            {
                o.rounds = std::clamp(args[++i].toInt(), 1, 100);
                roundsGiven = true;
            }
            else if ((args[i] == QLatin1StringView("--per-batch")) && (i + 1 < args.size()))
                o.perBatch = std::clamp(args[++i].toInt(), 1, 100000);
            else if (args[i] == QLatin1StringView("--passive"))
                o.passive = true;
            else
                std::fprintf(stderr, "bench-bridge-load: unknown option %s\n", qPrintable(args[i]));
        }
        if (o.real && !roundsGiven)
            o.rounds = 3;
        if (o.perBatch == 0)
            o.perBatch = o.real ? 16 : 400; // 16: every connection of the widest batch busy
        return o;
    }

    double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return (n % 2 == 1) ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }

    double minimum(const std::vector<double> &v)
    {
        return *std::min_element(v.begin(), v.end());
    }

    // Per-completion times of both sides at one connection count, one value
    // per batch.
    struct Figures
    {
        std::vector<double> directUs;
        std::vector<double> bridgeUs;
        std::vector<double> overheadUs;
        std::vector<double> pairedRatios; // bridge over direct, batch by batch
    };

    LoadClient::Result runLoad(quint16 port, int connections, int requests)
    {
        return runLoadClient(port, RequestBody, connections, requests, 600'000);
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both sides run with the thread pool's own waiting, as the app does.
    // --passive makes the engine's OpenMP threads sleep at once instead: on a
    // busy machine the spinning ones take the cores the working ones wait for,
    // and a completion takes minutes. It costs every wake-up, though, and more
    // on the bridge side, whose idle gaps between turns are longer. OpenMP reads
    // it when the engine library is loaded, which comes later.
    QGuiApplication app(argc, argv);
    const Options options = parse(app.arguments());
    if (options.passive)
        qputenv("OMP_WAIT_POLICY", "PASSIVE");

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
    DirectCompletion direct(engine, modelFile, chat.roles, chat.contents, MaxTokens);
    const std::optional<DirectCompletion::Sample> first = direct.isReady() ? direct.once() : std::nullopt;
    if (!first)
    {
        std::fprintf(stderr, "bench-bridge-load: direct completion failed: %s\n", qPrintable(direct.error()));
        return 1;
    }
    const qint64 expectedTokens = first->tokens;
    std::fprintf(stderr, "bench-bridge-load: direct side ready (%lld tokens)\n", static_cast<long long>(expectedTokens));

    BenchShell shell(engine, dir);
    CorvaneMainShellState &state = shell.state;
    state.cpuThreads = 4;
    state.start();
    UsbBridge::Settings settings;
    settings.port = 0; // loopback only, a free port
    UsbBridge bridge(state, settings);
    bridge.startUsbBridgeServer();
    if (!bridge.servingPort())
        return 1;

    // Warm-up: binds the library and mounts the model in the worker.
    const LoadClient::Result warm = runLoad(bridge.servingPort(), 1, 3);
    if (warm.served < 1)
    {
        std::fprintf(stderr, "bench-bridge-load: the bridge served no warm-up request\n");
        return 1;
    }

    // The worker's prefill and burst time of every answered turn.
    double engineUs = 0.0;
    int engineTurns = 0;
    QObject::connect(&state.worker(), &IWorkerController::workerEvent, &app, [&](const QVariantMap &message) {
        // A result without the figure is not counted: the batch then fails.
        if ((message.value(WorkerReply::Field).toString() != WorkerReply::OpenAiResult)
            || !message.contains(WorkerKey::EngineSec))
            return;
        engineUs += message.value(WorkerKey::EngineSec).toDouble() * 1e6;
        ++engineTurns;
    });

    // The direct side runs on the worker's own thread, so both sides use the
    // same engine threads (OpenMP keeps a pool per calling thread): otherwise
    // where the scheduler put each pool moves the ratio by several percent
    // from run to run. Its clock runs inside that thread, without the hop.
    QThread *workerThread = shell.adapter ? shell.adapter->controller().workerThread() : nullptr;
    if (!workerThread)
    {
        std::fprintf(stderr, "bench-bridge-load: the worker thread is not running\n");
        return 1;
    }
    auto *directHost = new QObject;
    directHost->moveToThread(workerThread);

    std::fprintf(stderr, "bench-bridge-load: bridge warmed up\n");
    std::map<int, Figures> figures;
    for (int round = 0; round < options.rounds; ++round)
    {
        for (const int connections : ConnectionCounts)
        {
            Figures &f = figures[connections];
            const auto directBatch = [&]() -> bool {
                double total = 0.0;
                for (int i = 0; i < options.perBatch; ++i)
                {
                    std::optional<DirectCompletion::Sample> sample;
                    QMetaObject::invokeMethod(directHost, [&] { sample = direct.once(); }, Qt::BlockingQueuedConnection);
                    if (!sample || (sample->tokens != expectedTokens))
                    {
                        std::fprintf(stderr, "bench-bridge-load: a direct completion failed or changed its length\n");
                        return false;
                    }
                    total += sample->us;
                }
                f.directUs.push_back(total / options.perBatch);
                return true;
            };
            const auto bridgeBatch = [&]() -> bool {
                engineUs = 0.0;
                engineTurns = 0;
                const LoadClient::Result r = runLoad(bridge.servingPort(), connections, options.perBatch);
                if ((r.errors > 0) || (r.served != options.perBatch) || (engineTurns != r.served))
                {
                    std::fprintf(stderr, "bench-bridge-load: %d of %d requests failed (%d engine turns)\n", r.errors,
                                 options.perBatch, engineTurns);
                    return false;
                }
                for (const qint64 tokens : r.completionTokens)
                {
                    if (tokens != expectedTokens)
                    {
                        std::fprintf(stderr, "bench-bridge-load: the bridge answered %lld tokens, the direct call %lld\n",
                                     static_cast<long long>(tokens), static_cast<long long>(expectedTokens));
                        return false;
                    }
                }
                f.bridgeUs.push_back(r.wallMs * 1000.0 / r.served);
                f.overheadUs.push_back((r.wallMs * 1000.0 - engineUs) / r.served);
                return true;
            };
            // The two sides alternate batch by batch, so a slow spell of the
            // machine falls on both; which goes first alternates by round.
            const bool ok = (round % 2 == 0) ? (directBatch() && bridgeBatch()) : (bridgeBatch() && directBatch());
            if (!ok)
                return 1;
            f.pairedRatios.push_back(f.bridgeUs.back() / f.directUs.back());
            // A loaded machine makes a run long: say where it is.
            std::fprintf(stderr, "bench-bridge-load: round %d, %2d connections: direct %.0f us, bridge %.0f us per completion\n",
                         round + 1, connections, f.directUs.back(), f.bridgeUs.back());
        }
    }

    std::printf("bench-bridge-load: %s engine, greedy, %lld tokens per completion, %d rounds of %d completions per side, "
                "OpenMP waiting %s\n",
                options.real ? "real" : "fake (scripted)", static_cast<long long>(expectedTokens), options.rounds,
                options.perBatch, qEnvironmentVariableIsSet("OMP_WAIT_POLICY") ? qgetenv("OMP_WAIT_POLICY").constData() : "default");
    // Microseconds per completion; the ratios are bridge over direct, on
    // medians, on minima, and pair by pair (the median of each round's two
    // neighbouring batches, which holds when the machine's speed drifts).
    // Target: at most 1.05.
    std::printf("%11s %11s %11s %11s %11s %13s %13s %8s %8s %8s\n", "connections", "direct med", "direct min", "bridge med",
                "bridge min", "overhead med", "overhead min", "ratio", "min/min", "paired");
    for (const int connections : ConnectionCounts)
    {
        const Figures &f = figures[connections];
        const double dMed = median(f.directUs);
        const double bMed = median(f.bridgeUs);
        std::printf("%11d %11.1f %11.1f %11.1f %11.1f %13.1f %13.1f %7.3fx %7.3fx %7.3fx\n", connections, dMed,
                    minimum(f.directUs), bMed, minimum(f.bridgeUs), median(f.overheadUs), minimum(f.overheadUs),
                    bMed / dMed, minimum(f.bridgeUs) / minimum(f.directUs), median(f.pairedRatios));
    }
    std::fflush(stdout);
    QMetaObject::invokeMethod(directHost, [directHost] { delete directHost; }, Qt::BlockingQueuedConnection);
    bridge.stopUsbBridgeServer();
    state.teardown();
    return 0;
}
