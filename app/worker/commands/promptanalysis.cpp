/*
 * Runs the engine's prompt analysis on the user's query and reports a successful result in one
 * reply. When the first pass finds neither an exact value nor a voice-direct cue, a short
 * follow-up is analysed again with an earlier user turn in front of it. Both passes write into the
 * same native buffers. The returned outcome comes from the accepted pass, while the remaining
 * reply fields are read from the buffers as the last pass left them.
 */
#include "promptanalysis.h"

#include <cmath>

#include "enginesymbols.h"
#include "common/fixedpoint.h"
#include "generatetexts.h"
#include "nativeheap.h"
#include "replynumbers.h"
#include "workercommands.h"
#include "workerprotocol.h"

namespace
{
    constexpr std::size_t CueBytes = 2048;
    constexpr int GlyphCount = 8;
    constexpr int AnalysisSlots = 10;
    constexpr int32_t SecondaryCueBudget = 32;

    // Compares with the ASCII range on purpose narrower than Unicode: digits of other scripts do
    // not count.
    bool hasDigit(const QString &text)
    {
        for (const QChar c : text)
        {
            if ((c >= u'0') && (c <= u'9'))
                return true;
        }
        return false;
    }

    // Takes the slots that describe the chosen call's outcome.
    void takeOutcome(AnalysisOutcome &out, const int32_t result, const QString &cue, const double *stats)
    {
        out.channelMode = result;
        out.cue = cue;
        // A non-finite value cannot be shown as a number: treat it as none.
        out.exactFound = ReplyNumbers::isFlag(stats[2]) && std::isfinite(stats[3]);
        // Stored even when the flag above is false, and may then be NaN or infinite, so exactFound
        // has to be checked before this value is used.
        out.exactValue = stats[3];
        out.analysisMs = stats[0];
        out.workingSetMb = stats[8];
        out.slot9 = stats[9];
    }
}

bool AnalysisOutcome::isVoiceDirect() const
{
    return cue.startsWith(GenerateTexts::VoiceDirectPrefix);
}

QString PromptAnalysis::carryOverTurn(const GenerateCommand &command)
{
    const QString &query = command.userQuery;
    if ((query.size() > GenerateTexts::FollowUpMaxLength) || (command.roles.size() < GenerateTexts::FollowUpMinItems))
        return {};
    const QString lowered = query.toLower();
    bool leansBack = false;
    // Only the query is lowered, so the phrases must be lower case to match. A phrase also matches
    // inside a longer word.
    for (const QLatin1StringView phrase : GenerateTexts::FollowUpPhrases)
        leansBack = leansBack || lowered.contains(phrase);
    if (!leansBack)
        return {};

    // Walks from newest to oldest and skips the last item: with five items it visits indexes 3 to
    // 0. If contents is shorter than roles, value() gives an empty text, which has no digit and is
    // passed over.
    for (qsizetype i = command.roles.size() - 2; i >= 0; --i)
    {
        const QString content = command.contents.value(i);
        // The nearest user turn with a digit decides. If it merely repeats the query the search
        // ends with no rerun, and older turns are not tried.
        if ((command.roles[i] == u"user") && hasDigit(content))
            return (content == query) ? QString() : content;
    }
    return {};
}

QString PromptAnalysis::exactValueText(const double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    if (value == std::trunc(value))
        return formatFixed(value, 0);
    // 2.5 becomes "2.5000000000" and then "2.5". The decimal point stops the loop, so zeros of the
    // integer part survive: 10.00000000001 becomes "10.0000000000", then "10." and finally "10".
    QString text = formatFixed(value, 10);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

AnalysisOutcome PromptAnalysis::run(const EngineBindings &engine, const NativeHeap &heap, const GenerateCommand &command,
                                    const ReplySink &sink)
{
    AnalysisOutcome outcome;
    if (command.userQuery.isEmpty())
        return outcome;

    // The first pass gets a budget of 32 only with auto routing off and cascade mode 0; the rerun
    // below passes 0 in every case.
    const int32_t cueBudget = (!command.autoRoute && (command.cascadeMode == 0)) ? SecondaryCueBudget : 0;
    const int32_t evict = command.evictProxyAfterBurst ? 1 : 0;
    const NativeBuffer cue = heap.allocate(CueBytes);
    const NativeBuffer glyphs = heap.allocate(GlyphCount * sizeof(uint32_t));
    const NativeBuffer stats = heap.allocate(AnalysisSlots * sizeof(double));

    int32_t finalResult = 0;
    {
        const NativeBuffer prompt = heap.allocUtf8(command.userQuery);
        finalResult = engine.cv_g72_05(prompt.chars(), cueBudget, evict, cue.chars(), cue.capacity(), glyphs.codes(),
                                       stats.doubles());
    }
    // After a negative result the outcome keeps its defaults, with nothing found, so a failed
    // first pass can still get the rerun.
    if (finalResult >= 0)
        takeOutcome(outcome, finalResult, readCString(cue.chars(), cue.size()), stats.doubles());

    if (!outcome.exactFound && !outcome.isVoiceDirect())
    {
        const QString earlier = carryOverTurn(command);
        if (!earlier.isEmpty())
        {
            // The same buffers, not cleared: whatever the rerun wrote (negation,
            // secondary-model figures, glyphs) is what the report shows, even
            // when its outcome is not taken. The shell's display relies on it.
            const NativeBuffer prompt = heap.allocUtf8(earlier + u' ' + command.userQuery);
            const int32_t rerun = engine.cv_g72_05(prompt.chars(), 0, evict, cue.chars(), cue.capacity(),
                                                   glyphs.codes(), stats.doubles());
            AnalysisOutcome candidate;
            if (rerun >= 0)
                takeOutcome(candidate, rerun, readCString(cue.chars(), cue.size()), stats.doubles());
            // The rerun replaces the first pass only when it found something. If the first pass
            // returned -1 and the rerun returns 0 without a finding, finalResult stays -1 and no
            // reply is sent.
            if ((rerun >= 0) && (candidate.exactFound || candidate.isVoiceDirect()))
            {
                outcome = candidate;
                finalResult = rerun;
            }
        }
    }

    if (finalResult < 0)
        return outcome;

    const double *s = stats.doubles();
    QVariantList glyphList;
    for (int i = 0; i < GlyphCount; ++i)
        glyphList.append(qint64(glyphs.codes()[i]));
    sink({
        {WorkerReply::Field, QString(WorkerReply::Stage12Done)},
        {WorkerKey::Stage1Ms, outcome.analysisMs},
        {WorkerKey::RouteGear, outcome.channelMode},
        {WorkerKey::NotDetected, ReplyNumbers::isFlag(s[1])},
        {WorkerKey::MathSolved, outcome.exactFound},
        {WorkerKey::MathValue, outcome.exactValue},
        {WorkerKey::ProxyRan, ReplyNumbers::isFlag(s[4])},
        {WorkerKey::ProxyTokens, ReplyNumbers::roundHalfAway(s[5])},
        {WorkerKey::ProxyMs, s[6]},
        {WorkerKey::ProxyTokPerSec, s[7]},
        {WorkerKey::RssAfterStepOffMb, outcome.workingSetMb},
        {WorkerKey::VoiceMmapMb, outcome.slot9},
        {WorkerKey::StenoBrief, outcome.cue},
        {WorkerKey::Glyphs8, glyphList},
    });
    return outcome;
}
