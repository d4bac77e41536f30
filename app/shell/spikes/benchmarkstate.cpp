// The shell state's view of the benchmark runs: which library and folder.
#include <QDir>

#include "shell/spikes/rigscan.h"
#include "shell/spikes/spikecalls.h"
#include "shell/state/corvanemainshellstate.h"

QString CorvaneMainShellState::spikeLibraryPath() const
{
    return m_services.spikeLibraryPath.isEmpty() ? SpikeCalls::defaultLibraryPath() : m_services.spikeLibraryPath;
}

QString CorvaneMainShellState::benchmarkFolder() const
{
    return sandboxDir && !sandboxDir->isEmpty() ? *sandboxDir : QDir::tempPath();
}

void CorvaneMainShellState::runRigHardwareScan()
{
    RigScan::runRigHardwareScan(*this);
}
