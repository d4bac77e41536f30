#pragma once

#include <span>

#include "shell/records/spikeresults.h"

// How the output slots of each spike export become a result record: flags
// are true from 0.5 up (a NaN reads false), the thread count is slot 1
// rounded halves away from zero, every other field is its slot unchanged.
// Each span holds exactly the export's slot count.

Biomimetic96bResult biomimetic96bResultFromSlots(int rc, std::span<const double, 20> outputs);
OctaSwarmResult octaSwarmResultFromSlots(int rc, std::span<const double, 20> outputs);
QuadCouncilResult quadCouncilResultFromSlots(int rc, std::span<const double, 18> outputs);
// Throws SpikeRunError when slot 1 is not a finite number: it has no thread
// count to give.
SpikeResult spikeResultFromSlots(int rc, std::span<const double, 14> outputs);
