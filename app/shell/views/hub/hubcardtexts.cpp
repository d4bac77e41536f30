/*
 * Turns the shell state into the strings and numbers that the hub card and its rows show. The
 * functions only read what they are given and keep nothing between calls, so their order does not
 * matter. Whether a main model is loaded, and whether it has odirectEnabled set, selects between
 * the alternative wordings. The download line is composed from the fraction and GiB helpers, so
 * its percentage agrees with a bar fed by the same fraction.
 */
#include "shell/views/hub/hubcardtexts.h"

#include <algorithm>
#include <cmath>

#include "common/barefilename.h"
#include "common/fixedpoint.h"
#include "shell/report/livechatreport.h"
#include "shell/state/corvanemainshellstate.h"

using namespace Qt::Literals::StringLiterals;

namespace HubCardTexts
{
    QString title(const CorvaneMainShellState &state)
    {
        if (!state.loadedModel)
            return u"Corvane v2.4 Dynamic Cognitive Auto-Router + 8-CH Parallel Firehose"_s;
        return u"CH0-7 Cognitive Engine: "_s + lastPathSegment(state.loadedModel->filePath) + u" ("_s
               + formatFixed(state.loadedModel->paramsBillions, 1) + u"B)"_s;
    }

    QString subtitle(const CorvaneMainShellState &state)
    {
        if (!state.loadedModel)
            return u"0-Click <0.5ms Cognitive Scan -> Instant Math / 1-CH Quick / 4-CH Reasoning / 8-CH Firehose!"_s;
        return u"<0.5ms Auto-Router ("_s + routeGearLabel(state.routeGear) + u") \u2022 "_s
               + QString::number(state.activeChannels) + u" Active Ch \u2022 "_s
               + (state.loadedModel->odirectEnabled ? u"QD=8 + Rolling Memory ("_s + activeMemoryMb(state) + u" MB)"_s
                                                    : u"HOT RAM"_s);
    }

    QString activeMemoryMb(const CorvaneMainShellState &state)
    {
        const double used = state.liveHotCacheUsedMb;
        return formatFixed(used > 0.0 ? used : 204.0, 0); // NaN fails "> 0" too
    }

    QList<Gauge> gauges(const CorvaneMainShellState &state)
    {
        // Also false with no model loaded, so the second gauge then reads "RAM Bus".
        const bool streams = state.loadedModel && state.loadedModel->odirectEnabled;
        QList<Gauge> list = {
            {formatFixed(state.liveTokPerSec, 2) + u" tok/s"_s, QString::number(state.activeChannels) + u"-CH"_s},
            {formatFixed(state.liveUfsMbPerSec, 0) + u" MB/s"_s, streams ? u"QD=8 UFS"_s : u"RAM Bus"_s},
            {formatFixed(state.liveZeroStallPct, 0) + u"%"_s, u"Rolling ("_s + activeMemoryMb(state) + u"MB)"_s},
            {formatFixed(state.liveMoePageBloatMb, 2) + u" MB"_s, u"Bloat"_s},
            {formatFixed(state.liveVmRssMb, 0) + u" MB"_s, u"VmRSS"_s},
        };
        // Only a time that reads above zero: an answer that needed no model
        // takes a fraction of a millisecond, which would read "0.0s".
        const QString turn = formatFixed(state.liveTurnWallSec, 1);
        // Compares the printed text rather than a threshold, so the test follows formatFixed: 0.02
        // prints as 0.0 and adds no gauge, 1.5 adds one.
        if (state.liveTurnWallSec > 0.0 && turn != formatFixed(0.0, 1))
            list.append({turn + u"s"_s, u"Turn"_s});
        return list;
    }

    QString scanLine(const CorvaneMainShellState &state)
    {
        if (!state.stage12)
            return {};
        const Stage12Telemetry &scan = *state.stage12;
        // The gear is the one stored with the scan, whereas subtitle() shows the state's own
        // routeGear.
        QString line = u"Scan: "_s + formatFixed(scan.stage1Ms, 2) + u"ms -> "_s + routeGearLabel(scan.routeGear);
        if (scan.mathSolved)
            line += u" [Exact="_s + formatFixed(scan.mathValue, 5) + u"]"_s;
        if (scan.notDetected)
            line += u" [NOT!]"_s;
        return line;
    }

    QString ioModeLabel(qint64 odirectMode)
    {
        // Values other than 0 and 1, negative ones included, read as AUTO.
        switch (odirectMode)
        {
        case 0:
            return u"I/O: HOT RAM"_s;
        case 1:
            return u"I/O: FORCE QD=8"_s;
        default:
            return u"I/O: AUTO"_s;
        }
    }

    QString gib(qint64 bytes)
    {
        return formatFixed(double(bytes) / 1073741824.0, 2);
    }

    double downloadFraction(const CorvaneMainShellState &state)
    {
        // Keeps a zero or negative total out of the division below.
        if (state.downloadBytesTotal < 1)
            return 0.0;
        // The clamp covers a count that overshoots: 110 of 100 bytes gives 1.0, not 1.1.
        return std::clamp(double(state.downloadBytesDone) / double(state.downloadBytesTotal), 0.0, 1.0);
    }

    QString downloadLine(const CorvaneMainShellState &state, const HubModelSpec &spec)
    {
        const QString wake = state.downloadRetryCount < 1
                                 ? u" [Keep-Awake ON]"_s
                                 : u" [WakeLock Retry "_s + QString::number(state.downloadRetryCount) + u"]"_s;
        // The size shown comes from the spec, the percentage from the state's own total. With
        // 536870912 bytes done, a spec of 2147483648 and an equal total, the line starts "0.50 /
        // 2.00 GiB (25.0%)".
        return gib(state.downloadBytesDone) + u" / "_s + gib(spec.sizeBytes) + u" GiB ("_s
               + formatFixed(downloadFraction(state) * 100.0, 1) + u"%) \u2022 "_s
               + formatFixed(state.downloadRateMbPerSec, 1) + u" MB/s \u2022 ETA "_s + state.downloadEtaText + wake;
    }

    QString showAllLabel(bool showAll, qsizetype hiddenCount)
    {
        if (showAll)
            return u"Hide Auto-Wired Background Legs, Shards & Remote Catalog"_s;
        // The count is used only while the list is collapsed.
        return u"Show "_s + QString::number(hiddenCount) + u" Auto-Wired Background Legs, Shards & Catalog"_s;
    }
}
