/*
 * Translates the flat arrays of doubles that the spike exports fill into named record fields. The
 * slot numbers here are the contract with the library: the same quantity sits at different places
 * in different exports, for instance gops at slot 7, 8 or 6, so a mapping cannot be copied from
 * one function to another. rc is passed along without being judged, and slots that no field needs
 * are skipped.
 */
#include "shell/spikes/spikeslots.h"

#include <cmath>
#include <limits>

#include "common/fixedpoint.h"
#include "shell/spikes/spikerunerror.h"

namespace
{
    bool flagSlot(double slot)
    {
        return slot >= 0.5; // false for NaN
    }

    // The finite check comes first because a NaN or infinity has no whole number to round to.
    // Results are then held to the range of int before the cast: 7.5 gives 8, -2.5 gives -3, and
    // 1e10 gives 2147483647.
    int wholeCount(double slot)
    {
        if (!std::isfinite(slot))
            throw SpikeRunError(QStringLiteral("Spike thread count is not a finite number"));
        const qint64 rounded = roundHalfAwayFromZero(slot);
        constexpr qint64 low = std::numeric_limits<int>::min();
        constexpr qint64 high = std::numeric_limits<int>::max();
        return int(rounded < low ? low : rounded > high ? high : rounded);
    }
}

Biomimetic96bResult biomimetic96bResultFromSlots(int rc, std::span<const double, 20> s)
{
    // Slots 1 and 19 are not read. Designated initialisers must follow the order in which the
    // record declares its fields, so a new field goes at its declared place, not at the end.
    return {
        .rc = rc,
        .odirectActive = flagSlot(s[0]),
        .streamedMb = s[2],
        .rssBeforeMb = s[3],
        .rssAfterMb = s[4],
        .swarmMbPerSec = s[5],
        .voiceMbPerSec = s[6],
        .gops = s[7],
        .overlapFromMs = s[8],
        .overlapToMs = s[9],
        .overlapSpeedup = s[10],
        .stage1TokPerSec = s[11],
        .stage1LockMs = s[12],
        .stage2Ms = s[13],
        .stage3TokPerSec = s[14],
        .stage3ContendedTokPerSec = s[15],
        .stage3Speedup = s[16],
        .firstTokenMs = s[17],
        .guardHeld = flagSlot(s[18]),
    };
}

OctaSwarmResult octaSwarmResultFromSlots(int rc, std::span<const double, 20> s)
{
    return {
        .rc = rc,
        .rssBeforeMb = s[3],
        .rssAfterMb = s[4],
        .fourFileMbPerSec = s[5],
        .eightFileMbPerSec = s[6],
        .eightVsFourPct = s[7],
        .gops = s[8],
        .gear1TokPerSec = s[12],
        .gear3TokPerSec = s[14],
    };
}

QuadCouncilResult quadCouncilResultFromSlots(int rc, std::span<const double, 18> s)
{
    return {
        .rc = rc,
        .rssBeforeMb = s[3],
        .rssAfterMb = s[4],
        .interleavedReadMbPerSec = s[5],
        .gops = s[6],
        .gear1TokPerSec = s[10],
        .stenoMs = s[14],
    };
}

SpikeResult spikeResultFromSlots(int rc, std::span<const double, 14> s)
{
    // The slots are converted whatever rc says, so a NaN in slot 1 throws even when the export
    // also returned an error code.
    return {
        .rc = rc,
        .odirectActive = flagSlot(s[0]),
        .threadCount = wholeCount(s[1]),
        .rssBeforeMb = s[3],
        .rssAfterMb = s[4],
        .diskMbPerSec = s[5],
        .avx2Gops = s[6],
        .overlapSpeedup = s[9],
        .tokPerSec30b = s[10],
        .tokPerSec50b = s[11],
    };
}
