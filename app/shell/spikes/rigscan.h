#pragma once

#include <optional>

#include "shell/records/spikeresults.h"

class CorvaneMainShellState;

// The staging deck's rig hardware scan: refreshes the host's figures, runs
// the short fold8 spike (scale 32) in the benchmark folder and keeps the
// measured disk rate, compute rate, unbuffered flag and thread count, or
// fixed fallbacks when the spike cannot run. A second start while one runs
// does nothing.
namespace RigScan
{
    void runRigHardwareScan(CorvaneMainShellState &state);

    // The scan's last step: a record, or none when the run failed.
    void applyRigScanResult(CorvaneMainShellState &state, const std::optional<SpikeResult> &result);
}
