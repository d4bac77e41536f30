#pragma once

// Result records of the benchmark spikes. The shell state only holds the
// last one of each; the spike calls define them.
struct Biomimetic96bResult;
struct OctaSwarmResult;
struct QuadCouncilResult;
struct SpikeResult;
