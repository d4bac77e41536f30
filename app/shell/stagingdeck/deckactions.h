#pragma once

#include <QString>

#include "hub/hubmodelspec.h"

class CorvaneMainShellState;

// What the staging deck's taps change in the shell, each one state update.
// The gate never undoes a pick: locked cards only refuse new ones.
namespace DeckActions
{
    // Sovereign mode: the smallest host reserve and the chat; nothing goes
    // to the host.
    void enterSovereignMode(CorvaneMainShellState &state);

    void setLegSelected(CorvaneMainShellState &state, const QString &modelId, bool selected);
    void setReconcilerSelected(CorvaneMainShellState &state, const QString &modelId, bool selected);
    void setRelayMode(CorvaneMainShellState &state, bool relay);
    void setReserveSliderStep(CorvaneMainShellState &state, int step);

    // Loads this one model (not awaited) and opens the chat with the
    // multi-leg routing off.
    void soloMount(CorvaneMainShellState &state, const HubModelSpec &spec);
    // Opens the chat with the multi-leg routing on; loads nothing.
    void engage(CorvaneMainShellState &state);
}
