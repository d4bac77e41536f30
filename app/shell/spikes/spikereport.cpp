/*
 * Formats a cascade record as plain text for copying, and supplies the signed drift text that the
 * metric cards use too. The report is built as a list of lines, a title and then label and value
 * pairs, and joined at the end. Measured figures come from the record, the cold-file sizes are
 * worked out from the profile passed in, and the device line comes from the caller. Nothing is
 * stored between calls.
 */
#include "shell/spikes/spikereport.h"

#include <QStringList>

#include "common/fixedpoint.h"
#include "shell/spikes/spiketexts.h"

namespace
{
    // Padding makes the colons line up: "Device" gets 12 blanks to reach 18 columns, while "Total
    // Deliberation" fills them exactly. leftJustified does not cut a longer text, so a longer
    // label would push its colon out of line unless kReportLabelWidth grows with it.
    QString labelled(const char16_t *label, const QString &value)
    {
        return QString::fromUtf16(label).leftJustified(kReportLabelWidth) + QStringLiteral(": ") + value;
    }

    QString f(double value, int decimals)
    {
        return formatFixed(value, decimals);
    }
}

QString driftText(double rssBeforeMb, double rssAfterMb)
{
    const double drift = rssAfterMb - rssBeforeMb;
    const QString text = formatFixed(drift, 2);
    // The sign is chosen from the unrounded difference, so a rise of 0.001 still reads "+0.00". A
    // NaN gets no plus.
    return drift >= 0 ? QLatin1Char('+') + text : text;
}

QString bio96bReportText(const Biomimetic96bResult &r, qint64 coldProfile, const ReportDevice &device)
{
    const qint64 p = coldProfile;
    // Multiplying before dividing matters in whole numbers, as 4 / 5 alone would be 0. A profile
    // of 50 gives 40; one that is not a multiple of 5 is cut down, so 33 gives 26.
    const qint64 a = 4 * p / 5;
    // The cold total adds 2 files of a, 4 of p and 2 of 2p, which is 2a + 8p: a profile of 50
    // gives 80 + 400 = 480, the size its drop-down text names. Change the file mix and the formula
    // together. The device line passes its three texts in one arg call, which fills all places at
    // once, so a "%1" inside a model name is not taken for a place to fill.
    const QStringList lines {
        QString::fromUtf16(kReportTitle),
        labelled(ReportLabel::device,
                 QStringLiteral("%1 (%2) %3").arg(device.deviceModel, device.socModel, device.androidRelease)),
        labelled(ReportLabel::odirect,
                 (r.odirectActive ? QStringLiteral("ACTIVE (8 Asymmetric Cold Files)") : QStringLiteral("BUFFERED")) +
                     QStringLiteral(" | Guard: ") +
                     (r.guardHeld ? QStringLiteral("0.00% BLEED") : QStringLiteral("FAIL"))),
        labelled(ReportLabel::cold, QStringLiteral("2x%1MB (8B) + 4x%2MB (10B) + 2x%3MB (20B) = %4MB Cold | Streamed: ")
                                            .arg(a)
                                            .arg(p)
                                            .arg(2 * p)
                                            .arg(2 * a + 8 * p) +
                                        f(r.streamedMb, 0) + QStringLiteral(" MB")),
        labelled(ReportLabel::swarm, f(r.swarmMbPerSec, 1) + QStringLiteral(" MB/s (") + f(r.swarmMbPerSec / 1024, 2) +
                                         QStringLiteral(" GB/s)")),
        labelled(ReportLabel::voice, f(r.voiceMbPerSec, 1) + QStringLiteral(" MB/s (") + f(r.voiceMbPerSec / 1024, 2) +
                                         QStringLiteral(" GB/s Dedicated 8-FD Highway!)")),
        labelled(ReportLabel::drift, driftText(r.rssBeforeMb, r.rssAfterMb) + QStringLiteral(" MB (") +
                                         f(r.rssBeforeMb, 1) + QStringLiteral(" -> ") + f(r.rssAfterMb, 1) +
                                         QStringLiteral(" MB)")),
        labelled(ReportLabel::compute, f(r.gops, 1) + QStringLiteral(" GOPS | Overlap: ") + f(r.overlapSpeedup, 2) +
                                           QStringLiteral("x (") + f(r.overlapFromMs, 1) + QStringLiteral(" -> ") +
                                           f(r.overlapToMs, 1) + QStringLiteral(" ms)")),
        labelled(ReportLabel::stage1, f(r.stage1TokPerSec, 1) + QStringLiteral(" tok/s Instant Reflex | ") +
                                          f(r.stage1LockMs, 0) + QStringLiteral(" ms Polarity/NOT Lock")),
        labelled(ReportLabel::stage2,
                 f(r.stage2Ms, 0) + QStringLiteral(" ms Cortical 20-Glyph Steno Burst -> Steps Off Bus!")),
        labelled(ReportLabel::stage3, f(r.stage3TokPerSec, 1) + QStringLiteral(" tok/s Uncontested 20B Voice [") +
                                          f(r.stage3Speedup, 1) + QStringLiteral("x faster than ") +
                                          f(r.stage3ContendedTokPerSec, 1) + QStringLiteral(" tok/s contended!]")),
        labelled(ReportLabel::total, f(r.firstTokenMs / 1000, 2) +
                                         QStringLiteral("s to First 20B Prefrontal Voice Token across 96B!")),
    };
    // join puts breaks only between lines, so the last line needs its own.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
