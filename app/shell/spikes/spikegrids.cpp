/*
 * Turns a benchmark record into the strings and colours of its metric cards, one function per
 * record type. The functions only read the record and keep no state, so equal records give equal
 * cards. Numbers pass through the fixed-point helper, and the memory change through the report's
 * driftText, so a card and the copied report show the same drift. Milliseconds are divided by 1000
 * and MB/s by 1024 at the point of display, while the records keep the raw units. No function
 * looks at rc: SpikeTab stores a record only when its rc is 0.
 */
#include "shell/spikes/spikegrids.h"

#include "common/fixedpoint.h"
#include "shell/spikes/spikereport.h"

namespace
{
    QString f(double value, int decimals)
    {
        return formatFixed(value, decimals);
    }

    // driftText puts the sign in front, so none is added here: 212.5 before and 250.0 after read
    // "VmRSS Drift: +37.50 MB".
    QString drift(double before, double after)
    {
        return QStringLiteral("VmRSS Drift: ") + driftText(before, after) + QStringLiteral(" MB");
    }

    const QString kBlue = QStringLiteral("#58a6ff");
    const QString kGreen = QStringLiteral("#3fb950");
    const QString kAmber = QStringLiteral("#d29922");
    const QString kPurple = QStringLiteral("#bc8cff");
    const QString kTeal = QStringLiteral("#39c5cf");
    const QString kRed = QStringLiteral("#f85149");
}

QList<MetricCard> dualTelemetryCards(const SpikeResult &r)
{
    return {
        {f(r.diskMbPerSec, 0) + QStringLiteral(" MB/s"), QStringLiteral("Dual-Pack 4-Lane MCQ O_DIRECT"),
         QStringLiteral("30B: ") + f(r.tokPerSec30b, 1) + QStringLiteral(" tok/s | 50B: ") + f(r.tokPerSec50b, 1) +
             QStringLiteral(" tok/s"),
         kBlue},
        {f(r.overlapSpeedup, 2) + QStringLiteral("x FASTER"), QStringLiteral("Ping-Pong Overlap Speedup"),
         drift(r.rssBeforeMb, r.rssAfterMb), kGreen},
    };
}

QList<MetricCard> quadTelemetryCards(const QuadCouncilResult &r)
{
    // The read speed is shown without decimals, while stenoMs becomes seconds with two: 1500 ms
    // reads "1.50s".
    return {
        {f(r.interleavedReadMbPerSec, 0) + QStringLiteral(" MB/s"), QStringLiteral("4-File Interleaved UFS 4.1 Read"),
         QStringLiteral("Gear 1 (1x20B): ") + f(r.gear1TokPerSec, 1) + QStringLiteral(" tok/s | 3-Steno: ") +
             f(r.stenoMs / 1000, 2) + QStringLiteral("s"),
         kBlue},
        {f(r.gops, 1) + QStringLiteral(" GOPS"), QStringLiteral("Dual-Cluster 8-Core Oryon"),
         drift(r.rssBeforeMb, r.rssAfterMb), kAmber},
    };
}

QList<MetricCard> octaTelemetryCards(const OctaSwarmResult &r)
{
    // A negative number brings its own minus, so only the plus has to be supplied: 12.5 reads
    // "+12.5%" and -3.0 reads "-3.0%". Zero counts as a gain, and a NaN fails the comparison and
    // gets no sign.
    const QString sign = r.eightVsFourPct >= 0 ? QStringLiteral("+") : QString();
    // The first card shows the same speed twice, in MB/s as the value and in GB/s in the detail:
    // 2048 MB/s reads "2.00 GB/s" beside the four-file figure.
    return {
        {f(r.eightFileMbPerSec, 0) + QStringLiteral(" MB/s (") + sign + f(r.eightVsFourPct, 1) + QStringLiteral("%)"),
         QStringLiteral("8-File Simultaneous (QD=8) vs 4-File"),
         QStringLiteral("8-FD: ") + f(r.eightFileMbPerSec / 1024, 2) + QStringLiteral(" GB/s | 4-FD: ") +
             f(r.fourFileMbPerSec, 0) + QStringLiteral(" MB/s"),
         kBlue},
        {f(r.gear1TokPerSec, 1) + QStringLiteral(" / ") + f(r.gear3TokPerSec, 1) + QStringLiteral("x8"),
         QStringLiteral("Gear 1 (1x10B) / Gear 3 (8x10B)"),
         drift(r.rssBeforeMb, r.rssAfterMb) + QStringLiteral(" | ") + f(r.gops, 1) + QStringLiteral(" GOPS"), kPurple},
    };
}

QList<MetricCard> biomimetic96bCards(const Biomimetic96bResult &r)
{
    // Two flags steer the second card separately: odirectActive picks its value and its green or
    // red accent, guardHeld only the first half of its detail line. A run with direct I/O but no
    // guard therefore stays green and reads "Warn". The times of stage 2 and of the first token
    // are shown in seconds, the lock time of stage 1 in whole milliseconds.
    return {
        {f(r.voiceMbPerSec, 0) + QStringLiteral(" MB/s"), QStringLiteral("Uncontested 20B Voice Highway (8-FD QD=8)"),
         f(r.voiceMbPerSec / 1024, 2) + QStringLiteral(" GB/s Dedicated | 8-File Swarm: ") +
             f(r.swarmMbPerSec / 1024, 2) + QStringLiteral(" GB/s"),
         kBlue},
        {r.odirectActive ? QStringLiteral("ACTIVE (96B O_DIRECT)") : QStringLiteral("BUFFERED FS"),
         QStringLiteral("8 Asymmetric Files + Polarity Lock"),
         (r.guardHeld ? QStringLiteral("0.00% Cross-Tier Bleed") : QStringLiteral("Warn")) + QStringLiteral(" | ") +
             f(r.streamedMb, 0) + QStringLiteral(" MB Streamed"),
         r.odirectActive ? kGreen : kRed},
        {f(r.stage1TokPerSec, 1) + QStringLiteral(" tok/s"), QStringLiteral("Stage 1: 2x8B Spinal Reflex & NOT Guard"),
         QStringLiteral("Instant Intent + Polarity Lock in ") + f(r.stage1LockMs, 0) + QStringLiteral(" ms"), kBlue},
        {f(r.stage2Ms / 1000, 2) + QStringLiteral(" sec"), QStringLiteral("Stage 2: 4x10B Cortical Steno Burst"),
         QStringLiteral("4x10B Emit 20 Mosaiqs -> Step Completely Off Bus!"), kTeal},
        {f(r.stage3TokPerSec, 1) + QStringLiteral(" tok/s (") + f(r.stage3Speedup, 1) + QStringLiteral("x)"),
         QStringLiteral("Stage 3: Uncontested 20B Prefrontal Voice"),
         QStringLiteral("vs ") + f(r.stage3ContendedTokPerSec, 1) +
             QStringLiteral(" tok/s if all 8 fought for bus simultaneously!"),
         kAmber},
        {f(r.firstTokenMs / 1000, 2) + QStringLiteral(" sec TTFT"), QStringLiteral("Full 96B Deliberation -> First 20B Token"),
         drift(r.rssBeforeMb, r.rssAfterMb) + QStringLiteral(" | ") + f(r.gops, 1) + QStringLiteral(" GOPS"), kPurple},
    };
}
