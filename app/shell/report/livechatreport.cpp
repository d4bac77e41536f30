/*
 * Turns the shell state into the plain-text telemetry report and puts it on the clipboard on
 * request. buildLiveChatReportString() writes the lines in a fixed order through one Lines
 * collector; the helpers add the groups for the model, the scan, the rolling memory and the turns.
 * Parts held as optionals are tested there before a helper gets them by reference, so the helpers
 * do not test again. Nothing is cached: each call reads the state afresh.
 */
#include "shell/report/livechatreport.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>

#include "common/barefilename.h"
#include "common/fixedpoint.h"
#include "shell/chat/assistanttext.h"
#include "shell/report/reporttexts.h"
#include "shell/state/corvanemainshellstate.h"

using namespace Qt::Literals::StringLiterals;
namespace T = ReportTexts;

namespace
{
    constexpr int kNoticeMs = 2000;

    QString num(qint64 value)
    {
        // QString::number() ignores the locale, so 1234567 is printed without group separators on
        // every machine.
        return QString::number(value);
    }

    // The report shows model file names split at "/" only.
    QString reportFileName(const QString &path)
    {
        return lastPathSegment(path, PathSeparators::SlashOnly);
    }

    // Collects the report's lines, each ended by one line feed.
    class Lines
    {
    public:
        // The label brings its own padding and colon. The value goes in as it is, so a chat text
        // with line breaks spans several lines of the report.
        void add(QStringView label, const QString &value)
        {
            m_text += label;
            m_text += value;
            m_text += u'\n';
        }
        void add(QStringView line)
        {
            m_text += line;
            m_text += u'\n';
        }
        QString text() const { return m_text; }

    private:
        QString m_text;
    };

    void addModelLines(Lines &lines, const LoadedModelInfo &model)
    {
        lines.add(T::kStage3Voice, reportFileName(model.filePath) + u" ("_s + model.modelDesc + u')');
        // Empty when no layer went to a GPU, so the Parameters line then ends after the expert
        // counts. With 20 of 32 layers on a device, the device name is followed by "(20/32
        // layers)".
        const QString gpu = model.deviceLayers > 0 ? u" | GPU: "_s + model.device + u" ("_s + num(model.deviceLayers)
                                                         + u'/' + num(model.deviceLayersTotal) + u" layers)"_s
                                                   : QString();
        lines.add(T::kParameters, formatFixed(model.paramsBillions, 2) + u"B | Layers: "_s + num(model.nLayers)
                                      + u" | Experts: "_s + num(model.nExperts) + u" (top-"_s + num(model.nExpertUsed)
                                      + u')' + gpu);
        lines.add(T::kWeightSplit, formatFixed(model.coldMoeExpertsMb, 0) + u" MB Cold UFS MoE | "_s
                                       + formatFixed(model.hotBackboneMb, 0) + u" MB Warm Backbone | Load: "_s
                                       + formatFixed(model.loadTimeMs, 0) + u" ms"_s);
        const QString highway = model.odirectEnabled
                                    ? u"ACTIVE ("_s + num(model.odirectActiveFds)
                                          + u" FDs Full-Triplet QD=8 + Rolling Horizon)"_s
                                    : u"HOT RAM MMAP"_s;
        lines.add(T::kHighway, highway + u" | Rolling Cap: 2560 MB Elastic"_s);
    }

    void addStage1Line(Lines &lines, const Stage12Telemetry &scan)
    {
        // mathValue is printed only when mathSolved is set; otherwise its default 0 would read as
        // a computed answer.
        lines.add(T::kStage1Scan, formatFixed(scan.stage1Ms, 2) + u" ms -> "_s + routeGearLabel(scan.routeGear)
                                      + u" | Exact Math: "_s
                                      + (scan.mathSolved ? formatFixed(scan.mathValue, 8) : u"N/A"_s)
                                      + u" | NOT Lock: "_s + (scan.notDetected ? u"LOCKED"_s : u"CLEAR"_s));
    }

    void addRollingMemoryLine(Lines &lines, const CorvaneMainShellState &state)
    {
        // Not a number counts as nothing used, as 0 does.
        const double active = state.liveHotCacheUsedMb > 0 ? state.liveHotCacheUsedMb : T::kTripletRingMb;
        // The part above the fixed ring, held at 0 from below: 1000 MB active gives 796, while 150
        // MB gives 0 and not -54.
        const double elastic = std::max(active - T::kTripletRingMb, 0.0);
        lines.add(T::kRollingMemory, formatFixed(state.liveZeroStallPct, 1) + u"% Zero-Stall ("_s
                                         + formatFixed(active, 0) + u" MB Active = 204 MB Triplet Ring + "_s
                                         + formatFixed(elastic, 0) + u" MB Elastic Rolling)"_s);
    }

    // Any role but assistant is labelled as the user's and printed unsplit. An assistant turn
    // gives one entry or two: the plan only when the split found one with text in it, then the
    // final prose, which gets its line even when empty.
    void addTurnLines(Lines &lines, const ChatTurnItem &turn)
    {
        const QString text = turn.text.toString();
        if (turn.role != u"assistant"_s)
            return lines.add(T::kUser, text);
        const CortexSplit split = splitCortexAndFinal(text);
        if (split.cortexTrace && !split.cortexTrace->isEmpty())
            lines.add(T::kCognitivePlan, *split.cortexTrace);
        lines.add(T::kAssistant, split.finalProse);
    }
}

QString routeGearLabel(qint64 routeGear)
{
    // Tested before the cast: a negative gear turned into size_t would become a huge index past
    // the end of the array.
    if (routeGear < 0 || routeGear >= qint64(T::kGearLabels.size()))
        return T::kAutoGear.toString();
    return T::kGearLabels[size_t(routeGear)].toString();
}

QString reconcilerLabel(qint64 ch6Status)
{
    // A status outside the table takes the nearest label: -1 reads as 0, 7 as 2.
    const qint64 index = std::clamp<qint64>(ch6Status, 0, qint64(T::kReconcilerLabels.size()) - 1);
    return T::kReconcilerLabels[size_t(index)].toString();
}

QString burstSummary(qint64 tokens, qint64 channels, qint64 sweeps, double tokPerSec, double wallSec)
{
    // The parallel form needs at least three channels and no more tokens than sweeps. It then
    // counts each token once per channel: 40 tokens on 4 channels in 50 sweeps give 160 / 50 =
    // 3.20x, and 10 tok/s shows as 40 ch-tok/s. With 120 tokens in 100 sweeps the plain form is
    // used whatever the channel count: 1.20x.
    const bool parallel = channels >= 3 && sweeps >= 1 && tokens >= 1 && tokens <= sweeps;
    // Stands when there are no tokens or no sweeps; the test below also keeps the division from a
    // zero divisor.
    QString ratio = u"1.00"_s;
    if (sweeps >= 1 && tokens >= 1)
    {
        const double scaled = parallel ? double(tokens) * double(channels) : double(tokens);
        ratio = formatFixed(scaled / double(sweeps), 2);
    }
    const QString wall = u" | Wall Time: "_s + formatFixed(wallSec, 2) + u's';
    if (parallel)
        return num(tokens) + u" toks ("_s + num(tokens * channels) + u" ch-toks) in "_s + num(sweeps)
               + u" sweeps ("_s + ratio + u"x parallel!) | "_s + formatFixed(tokPerSec, 2) + u" tok/s ("_s
               + formatFixed(tokPerSec * double(channels), 2) + u" ch-tok/s)"_s + wall;
    return num(tokens) + u" toks in "_s + num(sweeps) + u" sweeps ("_s + ratio + u"x parallel!) | "_s
           + formatFixed(tokPerSec, 2) + u" tok/s"_s + wall;
}

QString buildLiveChatReportString(const CorvaneMainShellState &state)
{
    Lines lines;
    lines.add(T::kHeader);
    lines.add(T::kDevice, state.deviceModel + u" ("_s + state.socModel + u") "_s + state.androidRelease);
    lines.add(T::kAutoRouter, state.autoRoute
                                  ? u"ON (<0.5ms Cognitive Scan -> "_s + routeGearLabel(state.routeGear) + u')'
                                  : u"MANUAL 1-CH"_s);
    const QString output = state.streamTokens ? u"LIVE TOKEN STREAM"_s
                                              : u"PARALLEL C++ BURST ("_s + num(state.activeChannels)
                                                    + u" Active Channels, 0 UI Preemptions)"_s;
    const QString voice = state.voiceOn ? u"DECOUPLED ON (Note #"_s + num(state.noteCounter) + u')' : u"MUTED"_s;
    lines.add(T::kOutputMode, output + u" | Notepad TTS: "_s + voice);
    lines.add(T::kReconciler, reconcilerLabel(state.ch6Status));
    // An unset banner and an empty one both leave the line out.
    if (state.statusBanner && !state.statusBanner->isEmpty())
        lines.add(T::kEngineAlert, *state.statusBanner);
    if (state.loadedModel)
        addModelLines(lines, *state.loadedModel);
    if (state.loadedProxy)
        lines.add(T::kStage2Proxy, reportFileName(state.loadedProxy->filePath) + u" ("_s
                                       + formatFixed(state.loadedProxy->paramsBillions, 2)
                                       + u"B Compact Advisory)"_s);
    if (state.stage12)
        addStage1Line(lines, *state.stage12);

    // isEmpty() goes first because last() needs an element. While the last turn is the user's, the
    // count is 0 and burstSummary() shows a ratio of 1.00.
    const bool lastIsAssistant = !state.messages.isEmpty() && state.messages.last().role == u"assistant"_s;
    const qint64 burstTokens = lastIsAssistant ? state.messages.last().generatedTokens : 0;
    lines.add(T::kParallelBurst, burstSummary(burstTokens, state.activeChannels, state.totalSweeps,
                                              state.liveTokPerSec, state.liveTurnWallSec));
    lines.add(T::kUfsODirect, formatFixed(state.liveUfsMbPerSec, 1) + u" MB/s ("_s
                                  + formatFixed(state.liveUfsStreamedMb, 0) + u" MB streamed, "_s
                                  + num(state.liveExpertsStreamed) + u" slices)"_s);
    addRollingMemoryLine(lines, state);
    lines.add(T::kPageBloat, formatFixed(state.liveMoePageBloatMb, 2)
                                 + u" MB (kernel mincore() cold expert RAM residency!)"_s);
    lines.add(T::kVmRss, formatFixed(state.liveVmRssMb, 1) + u" MB"_s);
    if (!state.vortexSummary.isEmpty())
        lines.add(T::kCenterTap, state.vortexSummary);
    if (!state.kernelHealth.isEmpty())
        lines.add(T::kKernelHealth, state.kernelHealth);

    if (!state.messages.isEmpty())
    {
        lines.add(T::kLastExchange);
        // The last two messages, oldest first. With a single message size() - 2 is -1, and max()
        // starts the loop at 0.
        for (qsizetype i = std::max<qsizetype>(0, state.messages.size() - 2); i < state.messages.size(); ++i)
            addTurnLines(lines, state.messages[i]);
    }
    return lines.text();
}

void copyLiveChatReport(CorvaneMainShellState &state)
{
    const QString report = buildLiveChatReportString(state);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(report, QClipboard::Clipboard);
    if (state.isShown())
        emit state.noticeRequested(T::kCopiedNotice.toString(), kNoticeMs);
}
