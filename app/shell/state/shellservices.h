#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "hub/download/modeldownloader.h"
#include "shell/channels/idevicechannel.h"
#include "shell/channels/iworkercontroller.h"
#include "shell/state/ishellparts.h"

class CorvaneMainShellState;

// What the shell is built with. The module fills it with adapters to the real
// device channel and worker controller; tests fill it with fakes.
struct ShellServices
{
    // Called once, by the shell state's constructor.
    std::function<std::unique_ptr<IWorkerController>()> createWorkerController;
    // Called the first time any code uses the device channel.
    std::function<std::unique_ptr<IDeviceChannel>()> createDeviceChannel;
    // Called once, by the shell state's constructor; empty means PendingShellParts.
    std::function<std::unique_ptr<IShellParts>(CorvaneMainShellState &state)> createParts;
    // Binds the engine's live statistics export; called by each heartbeat
    // start until it succeeds. Empty means the engine library beside the host.
    using LiveStatsFn = void (*)(double *);
    std::function<LiveStatsFn()> bindLiveStats {};
    // The burst spool file the engine writes; empty means the companion
    // folder's, which the worker passes to the engine.
    QString spoolFilePath {};
    // The spike library of the benchmark runs; empty means the one beside
    // the executable.
    QString spikeLibraryPath {};
    // Retries, time limits and TLS of model downloads; tests and benchmarks
    // shorten the waits and trust their own authority.
    ModelDownloadSettings modelDownloads {};
};
