#pragma once

#include <memory>

#include "fake/fakepingpong.h"
#include "mock/fakeservices.h"
#include "shell/state/corvanemainshellstate.h"

// A started shell state whose benchmark runs open `library` (the fake by
// default) and work in the temporary folder.
struct SpikeShell
{
    explicit SpikeShell(const QString &library = QStringLiteral(FAKE_PINGPONG_PATH))
    {
        ShellServices services = fakes.services();
        services.spikeLibraryPath = library;
        state = std::make_unique<CorvaneMainShellState>(std::move(services));
        state->start();
    }

    FakeServices fakes;
    std::unique_ptr<CorvaneMainShellState> state;
};

inline void scriptSlots(int rc, std::vector<double> values)
{
    fake_pingpong_script(rc, values.data(), int(values.size()));
}

inline const QString kMissingSpikeLibrary = QStringLiteral("/nonexistent/libcorvane_pingpong.so");
