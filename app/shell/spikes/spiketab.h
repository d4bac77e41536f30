#pragma once

#include "shell/records/spikeresults.h"

class CorvaneMainShellState;

// The actions of the spikes tab.
namespace SpikeTab
{
    // Runs the selected mode once (any mode beyond 2 runs the dual fold8
    // spike). A non-zero return code becomes the mode's "returned code" error
    // and keeps the mode's previous record; a failed run shows its error.
    // Nothing is touched when the shell view is gone by the time it ends.
    void executeSpike(CorvaneMainShellState &state);

    // Puts the cascade report of `result` on the clipboard, sized by the
    // current cold-file choice, and shows the copied notice.
    void copyBio96bReport(CorvaneMainShellState &state, const Biomimetic96bResult &result);
}
