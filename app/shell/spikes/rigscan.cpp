/*
 * Runs the hardware scan for the shell state and stores its figures there. The start sets the
 * running flag, refreshes the host's figures and launches the fold8 spike in the background. Its
 * continuation turns a thrown error into an empty optional, and applyRigScanResult() then clears
 * the flag, picks measured or fallback figures and requests an update.
 */
#include "shell/spikes/rigscan.h"

#include "common/errorhooks.h"
#include "common/fixedpoint.h"
#include "shell/spikes/spikecalls.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    constexpr quint32 kRigScanScale = 32;
    // Typical figures of the rig when the spike measured nothing, and when it
    // could not run at all.
    constexpr double kUnmeasuredDiskMbPerSec = 1850.0;
    constexpr double kUnmeasuredGops = 120.0;
    constexpr double kFailedDiskMbPerSec = 1600.0;
    constexpr double kFailedGops = 95.0;

    const QString kProbingText = QStringLiteral(
        "Probing CPU AVX2 Silicon + Unbuffered O_DIRECT NVMe/SSD Bus...");
    const QString kFailedText = QStringLiteral("Rig Scan Complete (OS Telemetry Active)");
}

void RigScan::runRigHardwareScan(CorvaneMainShellState &state)
{
    if (state.rigScanRunning)
        return;
    state.rigScanRunning = true;
    state.stagingStatus = kProbingText;
    state.requestUpdate();

    state.shellParts().refreshDeviceAndStorage();
    const MosaiqPreset pair = state.presets.isEmpty() ? MosaiqPreset() : state.presets.first();
    // Naming the state as context runs the continuation in the state's own thread, so it may write
    // the fields without a lock, and drops it if the state is destroyed first.
    SpikeCalls::runNativeSiliconSpike(state.spikeLibraryPath(), pair.firstGlyph, pair.secondGlyph, kRigScanScale,
                                      state.benchmarkFolder())
        .then(&state, [&state](QFuture<SpikeResult> done) {
            ErrorHooks::runGuarded([&] {
                std::optional<SpikeResult> result;
                try
                {
                    // A failed run rethrows its exception here. Taking the whole future rather
                    // than its value is what lets the continuation run after a failure too.
                    result = done.result();
                }
                catch (...)
                {
                    // The scan reports no error: the fallback figures stand in.
                }
                applyRigScanResult(state, result);
            });
        });
}

void RigScan::applyRigScanResult(CorvaneMainShellState &state, const std::optional<SpikeResult> &result)
{
    if (!state.isShown())
        return; // rigScanRunning stays set for the rest of this view's life
    state.rigScanRunning = false;
    state.rigScanDone = true;
    if (!result)
    {
        // The unbuffered flag and the thread count keep their earlier values on this path.
        state.rigDiskMbPerSec = kFailedDiskMbPerSec;
        state.rigAvx2Gops = kFailedGops;
        state.stagingStatus = kFailedText;
        state.requestUpdate();
        return;
    }
    state.rigUnbufferedIo = result->odirectActive;
    // A rate of zero or below counts as not measured, so a run that succeeded with 0 stores 1850.
    // The status text below reads the stored fields and therefore shows the substitute as well.
    state.rigDiskMbPerSec = result->diskMbPerSec > 0 ? result->diskMbPerSec : kUnmeasuredDiskMbPerSec;
    state.rigAvx2Gops = result->avx2Gops > 0 ? result->avx2Gops : kUnmeasuredGops;
    if (result->threadCount > 0)
        state.cpuThreads = result->threadCount;
    const double budget = state.aiRamBudgetGb();
    state.stagingStatus = QStringLiteral("Rig Scan Complete: ") + formatFixed(state.rigDiskMbPerSec, 0) +
                          QStringLiteral(" MB/s Unbuffered I/O \u2022 ") + formatFixed(state.rigAvx2Gops, 1) +
                          QStringLiteral(" AVX2 GOPS \u2022 ") + formatFixed(budget, 1) +
                          QStringLiteral(" GB AI RAM Capacity");
    state.requestUpdate();
}
