/*
 * Applies the deck's taps to the shell state: each function changes a few fields and ends in
 * requestUpdate(), unless a guard returns first. The guards cover files that cannot load, a load
 * in progress and an unchanged relay mode; the capacity lock is worked out in
 * DeckFigures::modelCard.
 */
#include "shell/stagingdeck/deckactions.h"

#include "shell/stagingdeck/capacitygate.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    // Lies between the slider's 1.0 and 1.5: sliderStepForReserve rounds it to step 0, and a later
    // setReserveSliderStep replaces it.
    constexpr double kSovereignReserveGb = 1.2;
    constexpr qint64 kChatTab = 0;
}

void DeckActions::enterSovereignMode(CorvaneMainShellState &state)
{
    state.hostRamReserveGb = kSovereignReserveGb;
    state.stagingStatus = QString::fromUtf16(DeckText::sovereignStatus);
    state.setTabIndex(kChatTab);
    state.requestUpdate();
}

void DeckActions::setLegSelected(CorvaneMainShellState &state, const QString &modelId, bool selected)
{
    // A file that cannot load joins no council (its chip is disabled too).
    if (selected && state.unloadableModels.contains(modelId))
        return;
    state.selectedLegIds = CapacityGate::withLeg(state.selectedLegIds, modelId, selected);
    state.requestUpdate();
}

void DeckActions::setReconcilerSelected(CorvaneMainShellState &state, const QString &modelId, bool selected)
{
    // Only picking is refused; a file found unloadable after it was picked can still be taken out.
    if (selected && state.unloadableModels.contains(modelId))
        return;
    // Clearing applies only to the model that holds the role, so deselecting another one leaves
    // the current reconciler alone.
    if (selected)
        state.reconcilerId = modelId;
    else if (state.reconcilerId == modelId)
        state.reconcilerId.reset();
    state.requestUpdate();
}

void DeckActions::setRelayMode(CorvaneMainShellState &state, bool relay)
{
    if (state.relayMode == relay)
        return;
    state.relayMode = relay;
    state.requestUpdate();
}

void DeckActions::setReserveSliderStep(CorvaneMainShellState &state, int step)
{
    state.hostRamReserveGb = CapacityGate::reserveForSliderStep(step);
    state.requestUpdate();
}

void DeckActions::soloMount(CorvaneMainShellState &state, const HubModelSpec &spec)
{
    if (state.modelLoading || state.unloadableModels.contains(spec.modelId))
        return; // the button is disabled meanwhile
    state.activateModelPath(state.modelPathFor(spec));
    state.flightDeckAutoRoute = false;
    state.setTabIndex(kChatTab);
    state.requestUpdate();
}

void DeckActions::engage(CorvaneMainShellState &state)
{
    state.flightDeckAutoRoute = true;
    state.setTabIndex(kChatTab);
    state.requestUpdate();
}
