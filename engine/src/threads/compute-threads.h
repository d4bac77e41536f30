// The compute threads of the engine's contexts. A context keeps the count its
// load resolved (the caller's, or the automatic one); at the start of each
// turn the engine decides how many of them work in it: no more than the model
// keeps busy, and no more than the processors the rest of the machine leaves
// free, because on a busy machine every thread past those makes all the
// others wait at each graph node for a core. The others sleep.
#pragma once

#include "threads/thread-fit.h"

// The machine as it is now. The count of tasks ready to run is the least of a
// few readings over a fraction of a millisecond, so that a moment's work
// elsewhere does not take a thread away for a whole turn.
machine_load current_machine_load();

// Sets the working threads of the main and the secondary context for the
// turn that starts, for the machine as it is now or as given.
void fit_compute_threads();
void fit_compute_threads(const machine_load & load);
