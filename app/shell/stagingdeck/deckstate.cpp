// The shell state's view of the staging deck: the gate's figures and the
// host launches.
#include "shell/stagingdeck/deckfigures.h"
#include "shell/stagingdeck/hostlaunch.h"
#include "shell/state/corvanemainshellstate.h"

double CorvaneMainShellState::selectedVeskoTotalRamGb() const
{
    return DeckFigures::capacity(*this).selectedGb;
}

double CorvaneMainShellState::remainingVeskoCapacityGb() const
{
    return DeckFigures::capacity(*this).remainingGb;
}

void CorvaneMainShellState::launchHostEnv(const QString &target, std::optional<bool> enable)
{
    HostLaunch::launchHostEnv(*this, target, enable);
}
