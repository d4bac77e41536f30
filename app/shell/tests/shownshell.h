#pragma once

#include <QSize>
#include <QTest>

#include "mock/fakeservices.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/views/corvanemainshell.h"
#include "shell/views/corvanespikeapp.h"

// The whole window on fake services, for tests of what it shows: sized as
// given (an empty size keeps the window's own), shown by `show()`. Benchmark
// runs open `spikeLibraryPath` (empty: the library beside the executable).
struct ShownShell
{
    explicit ShownShell(QSize size = {1360, 880}, const QString &spikeLibraryPath = {})
        : app(servicesWith(fakes, spikeLibraryPath))
    {
        if (!size.isEmpty())
            app.resize(size);
    }

    // Shows the window; whether it was exposed in time.
    [[nodiscard]] bool show()
    {
        app.show();
        return QTest::qWaitForWindowExposed(&app);
    }
    CorvaneMainShellState &state() { return app.shell()->state(); }

    FakeServices fakes;
    CorvaneSpikeApp app;

private:
    static ShellServices servicesWith(FakeServices &fakes, const QString &spikeLibraryPath)
    {
        ShellServices services = fakes.services();
        services.spikeLibraryPath = spikeLibraryPath;
        return services;
    }
};
