/*
 * Times chat completions through the bridge inside one process and prints a single result line for
 * the parent. A temporary directory holds a link to the model, the shell state starts on it, and
 * the bridge then serves requests sent one at a time by the load client. The setup order matters:
 * state first, then the thread override, then the bridge.
 */
#include "bridge-turns.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchshell.h"
#include "bridge/usbbridge.h"
#include "loadclient.h"

namespace
{
    const QByteArray RequestBody =
        R"({"model":"bench-model","max_tokens":64,"temperature":0,"messages":[{"role":"system","content":"Be brief."},)"
        R"({"role":"user","content":"Tell me a short story about a fox."}]})";
}

int bridge_turns_child(int argc, char **argv, const bridge_settings &s)
{
    // Qt picks its platform while the application object is constructed, so this must come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString models = dir.filePath(QStringLiteral("models"));
    QDir().mkpath(models);
    if (!QFile::link(QString::fromStdString(s.model), models + QStringLiteral("/bench-model.gguf")))
        return 1;

    BenchShell shell(QString::fromStdString(s.engine), dir);
    CorvaneMainShellState &state = shell.state;
    // What the host reports: the logical processors.
    state.cpuThreads = QThread::idealThreadCount();
    state.start();
    // The clamp turns 2 processors into 4 threads and 32 into 16.
    if (shell.adapter && s.earlier_threads)
        shell.adapter->apiTurnThreads = std::clamp<qint64>(state.cpuThreads, 4, 16);
    UsbBridge::Settings settings;
    settings.port = 0;  // loopback only, a free port
    UsbBridge bridge(state, settings);
    bridge.startUsbBridgeServer();
    if (!bridge.servingPort())
        return 1;

    // The first completion also mounts the model; the median leaves it out.
    std::vector<double> ms;
    qint64 tokens = 0;
    for (int i = 0; i < s.completions; ++i)
    {
        const LoadClient::Result r = runLoadClient(bridge.servingPort(), RequestBody, 1, 1, s.limit_ms);
        if ((r.served != 1) && (r.wallMs >= s.limit_ms))
        {
            // The engine may take long to notice a stop now: leave at once.
            std::printf("bridge over %d ms\n", s.limit_ms);
            std::fflush(stdout);
            // Status 0 lets the parent accept the "bridge over" line and record the limit as the
            // time. _Exit runs no destructors and flushes no streams, hence the fflush before it.
            std::_Exit(0);
        }
        if (r.served != 1)
        {
            std::fprintf(stderr, "bench-busy-machine: a completion failed (%d errors, the last HTTP %d, %.0f ms)\n", r.errors,
                         r.lastErrorStatus, r.wallMs);
            return 1;
        }
        ms.push_back(r.wallMs);
        tokens = r.completionTokens.value(0);
    }
    std::sort(ms.begin(), ms.end());
    // Needs at least one completion, which main ensures by raising the count to 1.
    std::printf("bridge %.1f ms min %.1f ms tokens %lld\n", ms[ms.size() / 2], ms.front(), static_cast<long long>(tokens));
    std::fflush(stdout);
    // The bridge was built on this state, so it stops before the state is torn down.
    bridge.stopUsbBridgeServer();
    state.teardown();
    return 0;
}
