/*
 * Has the engine analyse the query, reports the findings through the sink, and builds a finished
 * answer when those findings settle the turn by themselves. The analysis filled in by the first
 * step is the input of the direct answer, whose two replies are returned unsent: the caller sends
 * the update, then the done reply. When there is no direct answer, the caller goes on to choose
 * and mount a model.
 */
#include "multileganalysis.h"

#include <algorithm>
#include <cmath>

#include "common/fixedpoint.h"
#include "enginesymbols.h"
#include "fullvaluetext.h"
#include "generatetexts.h"
#include "multilegtables.h"
#include "nativeheap.h"
#include "replynumbers.h"
#include "workercommands.h"
#include "workerprotocol.h"

namespace
{
    constexpr std::size_t CueBytes = 2048;
    constexpr int GlyphCount = 8;
    constexpr int AnalysisSlots = 10;
    constexpr qint64 CueTokensPerLeg = 32;
    constexpr qint64 DirectGear = 0;
    constexpr qint64 CouncilGear = 3;
    constexpr double WarmCacheMb = 204.0;
    constexpr double NoStallPct = 100.0;
    constexpr double MinDirectWallSec = 0.0001;
}

// Three legs and no reconciler name give "VESKO 3-LEG SEQUENTIAL COUNCIL -> Vesko Reconciler".
// Only a missing name gets the default; an empty one is used as it is.
QString MultiLegAnalysis::councilLabel(const GenerateVeskoCommand &command)
{
    return QStringLiteral("VESKO ") + QString::number(command.legPaths.size()) + QStringLiteral("-LEG ")
        + MultiLegTables::LegsWord + QStringLiteral(" COUNCIL -> ")
        + command.reconcilerName.value_or(QString(MultiLegTables::DefaultReconcilerName));
}

MultiLegAnalysis::Outcome MultiLegAnalysis::run(const EngineBindings &engine, const NativeHeap &heap,
                                                const GenerateVeskoCommand &command, const ReplySink &sink)
{
    Outcome out;
    // The engine entry may be unbound, so its pointer is tested before the call.
    if (command.userQuery.isEmpty() || !engine.cv_g72_05)
        return out;

    const NativeBuffer cue = heap.allocate(CueBytes);
    const NativeBuffer glyphs = heap.allocate(GlyphCount * sizeof(uint32_t));
    const NativeBuffer stats = heap.allocate(AnalysisSlots * sizeof(double));
    int32_t result = 0;
    {
        // The prompt copy is needed only during the call and is released with this block; the
        // output buffers live on because they are read below.
        const NativeBuffer prompt = heap.allocUtf8(command.userQuery);
        result = engine.cv_g72_05(prompt.chars(), 0, 0, cue.chars(), cue.capacity(), glyphs.codes(), stats.doubles());
    }
    // Negative means failure, and the buffers are then not read. Zero and above is kept as the
    // channel mode.
    if (result < 0)
        return out;

    // The slot positions are fixed by the engine call; slots 4 to 7 are not used here.
    const double *s = stats.doubles();
    AnalysisOutcome &a = out.analysis;
    a.channelMode = result;
    a.cue = readCString(cue.chars(), cue.size());
    // A non-finite value cannot be shown as a number: treat it as none.
    a.exactFound = ReplyNumbers::isFlag(s[2]) && std::isfinite(s[3]);
    // Stored whether or not an exact value was found, so readers must test exactFound first.
    a.exactValue = s[3];
    a.analysisMs = s[0];
    a.workingSetMb = s[8];
    a.slot9 = s[9];
    out.negation = ReplyNumbers::isFlag(s[1]);

    QVariantList glyphList;
    // Widened from unsigned 32 bits, so codes above the signed 32-bit range stay positive.
    for (int i = 0; i < GlyphCount; ++i)
        glyphList.append(qint64(glyphs.codes()[i]));
    // No leg has run at this point: the proxy tokens are legs times 32, so three legs report 96,
    // and the proxy time repeats the analysis time. The gear is 0 under the same condition that
    // makes directAnswer return a reply, so the two tests must change together.
    sink({
        {WorkerReply::Field, QString(WorkerReply::Stage12Done)},
        {WorkerKey::Stage1Ms, a.analysisMs},
        {WorkerKey::RouteGear, (a.exactFound || a.isVoiceDirect()) ? DirectGear : CouncilGear},
        {WorkerKey::NotDetected, out.negation},
        {WorkerKey::MathSolved, a.exactFound},
        {WorkerKey::MathValue, a.exactValue},
        {WorkerKey::ProxyRan, true},
        {WorkerKey::ProxyTokens, qint64(command.legPaths.size()) * CueTokensPerLeg},
        {WorkerKey::ProxyMs, a.analysisMs},
        {WorkerKey::ProxyTokPerSec, 0.0},
        {WorkerKey::RssAfterStepOffMb, a.workingSetMb},
        {WorkerKey::VoiceMmapMb, a.slot9},
        {WorkerKey::StenoBrief, councilLabel(command)},
        {WorkerKey::Glyphs8, glyphList},
    });
    return out;
}

std::optional<MultiLegAnalysis::Replies> MultiLegAnalysis::directAnswer(const GenerateVeskoCommand &command,
                                                                        const AnalysisOutcome &analysis, const double wallSec)
{
    if (!analysis.exactFound && !analysis.isVoiceDirect())
        return std::nullopt;

    const QString scanMs = formatFixed(analysis.analysisMs, 2);
    // A voice cue wins when an exact value was found too. All arguments go into one arg call,
    // which substitutes in a single pass, so a "%1" inside the cue stays literal text; chained
    // calls would replace it.
    const QString text = analysis.isVoiceDirect()
        ? MultiLegTables::VoiceDirectAnswer.toString().arg(
              scanMs, analysis.cue.mid(GenerateTexts::VoiceDirectPrefix.size()).trimmed())
        : MultiLegTables::ExactValueAnswer.toString().arg(QString::number(command.legPaths.size()), scanMs, analysis.cue,
                                                          fullValueText(analysis.exactValue),
                                                          PromptAnalysis::exactValueText(analysis.exactValue));
    Replies r;
    // The answer counts as one token produced in the analysis time: 0.5 ms gives a rate of 2000,
    // and the 0.01 ms floor limits it to 100000.
    r.update = {
        {WorkerReply::Field, QString(WorkerReply::TokenUpdate)},
        {WorkerKey::FullText, text},
        {WorkerKey::GenTokens, qint64(1)},
        {WorkerKey::TokPerSec, 1000.0 / std::max(analysis.analysisMs, 0.01)},
        {WorkerKey::streamedMb(), 0.0},
        {WorkerKey::AvgOdirectMbS, 0.0},
        {WorkerKey::LastBurstMbS, 0.0},
        {WorkerKey::residentMb(), analysis.slot9},
        {WorkerKey::ProcessRssMb, analysis.workingSetMb},
        {WorkerKey::ExpertsStreamed, qint64(0)},
        {WorkerKey::zeroStallPct(), NoStallPct},
        {WorkerKey::HotCacheUsedMb, WarmCacheMb},
        {WorkerKey::TurnWallSec, std::max(wallSec, MinDirectWallSec)},
        {WorkerKey::Ch6Status, qint64(1)},
        {WorkerKey::ActiveChannels, qint64(1)},
        {WorkerKey::TotalSweeps, qint64(1)},
        {WorkerKey::WasBurstMode, true},
    };
    // A null error marks success, and the text is repeated in full so that the done reply does not
    // depend on the update.
    r.done = {{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, QVariant()},
              {WorkerKey::FullText, text}};
    return r;
}
