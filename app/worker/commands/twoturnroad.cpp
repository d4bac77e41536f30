/*
 * Answers a turn by prefilling a system and a user prompt and then running one burst, whose text
 * is read from a native buffer after the call returns. The prefill result is sorted first into
 * refusal, stop, error or success, and only success reaches the burst. The reported figures start
 * from defaults and the earlier prompt analysis, and the burst's own statistics replace them where
 * usable. The final replies can therefore be filled in even when the burst export is not bound.
 */
#include "twoturnroad.h"

#include <algorithm>
#include <limits>

#include <QFileInfo>

#include "companionpaths.h"
#include "engineitems.h"
#include "enginesymbols.h"
#include "generatetexts.h"
#include "modeldiscovery.h"
#include "multilegtables.h"
#include "nativeheap.h"
#include "replynumbers.h"
#include "workerprotocol.h"
#include "workerreplies.h"

using ReplyNumbers::roundHalfAway;

namespace
{
    constexpr int32_t OutputBytes = 196608;
    constexpr int32_t PrefillMode = 2;
    constexpr int32_t CodeTokenLimit = 4096;
    constexpr int32_t TokenLimit = 1536;
    constexpr double CodeTemperature = 0.12;
    constexpr int32_t GuardRefused = -17;
    constexpr int32_t Stopped = -2;
    // Reported as the hot cache figure when no burst ran or its statistics hold no positive value.
    constexpr double WarmCacheMb = 204.0;
    constexpr double NoStallPct = 100.0;
    // Lower bound for the elapsed time in the fallback rate, so that a burst measured at 0 ms does
    // not divide by zero: 40 tokens in 0 ms give 40 / 0.005 = 8000 per second.
    constexpr double MinBurstSec = 0.005;

    QString systemText(const TwoTurnRoad::Prompt &prompt)
    {
        // A code query ignores the caller's system prompt altogether.
        if (prompt.codeQuery)
            return MultiLegTables::CodingSystemText.toString();
        const QString plain = MultiLegTables::PlainSystemText.toString();
        // Trimming serves only the blank test; the prompt itself is joined with its white space
        // intact.
        return prompt.systemPrompt.trimmed().isEmpty() ? plain : prompt.systemPrompt + u'\n' + plain;
    }

    // The temperature may come from outside: a double beyond float's range
    // would make the conversion undefined.
    float engineTemperature(const double value)
    {
        return float(std::clamp(value, double(-std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
    }

    QString codeText(const char *what, const int32_t result)
    {
        return QString::fromLatin1(what) + QStringLiteral(" (code ") + QString::number(result) + u')';
    }

    struct Figures
    {
        qint64 tokens = 0;
        double rate = 0.0;
        double streamed = 0.0;
        double average = 0.0;
        double resident = 0.0;
        double workingSet = 0.0;
        double served = NoStallPct;
        double hot = WarmCacheMb;
        qint64 sweeps = 0;
    };
}

void TwoTurnRoad::run(const MultiLegTurn &turn, const Prompt &prompt)
{
    const EngineBindings &engine = turn.engine;
    const AnalysisOutcome &analysis = turn.trace.analysis();

    // The answer never continues an earlier chat.
    if (engine.cv_g72_20_reset_kv)
        engine.cv_g72_20_reset_kv();

    // Roles and contents are parallel lists: both need the same order and the same length, which
    // is the 2 passed to the prefill call.
    const NativeBuffer roles = EngineItems::nativeBytes(turn.heap, EngineItems::joined({QStringLiteral("system"), QStringLiteral("user")}));
    const NativeBuffer contents = EngineItems::nativeBytes(turn.heap, EngineItems::joined({systemText(prompt), turn.query}));
    const NativeBuffer cue = turn.heap.allocUtf8(prompt.codeQuery ? QString() : prompt.cue);
    const NativeBuffer spool = turn.heap.allocUtf8(turn.spoolFile);
    const NativeBuffer prefillStats = turn.heap.allocate(8 * sizeof(double));
    const NativeBuffer out = turn.heap.allocate(OutputBytes);
    const NativeBuffer length = turn.heap.allocate(sizeof(int32_t));
    // Twelve cells, because the figures below read up to index 11.
    const NativeBuffer stats = turn.heap.allocate(12 * sizeof(double));

    turn.sink(turn.trace.progress(0, 0.0, 1, MultiLegTables::SpoolArmedLine.toString().arg(turn.targetName)));

    const double temperature = prompt.codeQuery ? CodeTemperature : prompt.temperature;
    const int32_t result = engine.cv_g72_06(roles.chars(), contents.chars(), 2, cue.chars(), PrefillMode,
                                            engineTemperature(temperature), prompt.codeQuery ? CodeTokenLimit : TokenLimit,
                                            prefillStats.doubles());
    // A refusal counts as a finished answer, not as an error: the text goes out with zero tokens
    // and a null error, and the burst is never started.
    if (result == GuardRefused)
    {
        const QString refusal = GenerateTexts::GuardRefusal.toString();
        turn.sink({{WorkerReply::Field, QString(WorkerReply::TokenUpdate)}, {WorkerKey::FullText, refusal},
                   {WorkerKey::GenTokens, qint64(0)}});
        turn.sink({{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, QVariant()},
                   {WorkerKey::FullText, refusal}});
        return;
    }
    // A stop ends the turn quietly; any other failed start is an error, not a
    // finished run.
    if ((result == Stopped) || ((result != 0) && turn.stopped()))
        return turn.sink(WorkerReplies::genDoneStopped());
    if (result != 0)
        return turn.sink(WorkerReplies::genDoneError(codeText("Prefill failed", result)));

    Figures f;
    // These two come from the prompt analysis and stay in place if the burst does not run.
    f.resident = analysis.slot9;
    f.workingSet = analysis.workingSetMb;
    QString answer;
    if (engine.cv_g72_21_burst_spool_dlss)
    {
        // Start of the time used for the fallback rate; it includes preparing the folder as well
        // as the burst.
        const qint64 t1 = turn.trace.nowMs();
        // The engine creates the file, not its folder, which holds answer
        // text and so is private to the user.
        CompanionPaths::ensureFolder(QFileInfo(turn.spoolFile).absolutePath());
        const int32_t burst = engine.cv_g72_21_burst_spool_dlss(spool.chars(), out.chars(), out.capacity(),
                                                                length.int32s(), stats.doubles());
        // The length cell is trusted only within the buffer it describes.
        const qsizetype written = std::clamp<qsizetype>(*length.int32s(), 0, qsizetype(out.size()));
        // A negative reported length has been clamped to 0 and gives an empty answer. Text that is
        // blank after trimming counts as empty too, which matters for the failure test below.
        answer = (written < 1)
            ? QString()
            : ModelDiscovery::sanitizeInnerThink(QString::fromUtf8(out.chars(), written)).trimmed();
        // A negative code is fatal only without text. If the burst was stopped or failed after
        // writing some, that text is still delivered as the answer.
        if ((burst < 0) && answer.isEmpty())
        {
            if (turn.stopped())
                return turn.sink(WorkerReplies::genDoneStopped());
            return turn.sink(WorkerReplies::genDoneError(codeText("Burst halted", burst)));
        }

        const double *s = stats.doubles();
        f.tokens = roundHalfAway(s[0]);
        // Without a reported rate it is worked out from the clock: 120 tokens in 3000 ms give 40
        // per second.
        f.rate = (s[1] > 0.0) ? s[1] : double(f.tokens) / std::max(MinBurstSec, double(turn.trace.nowMs() - t1) / 1000.0);
        f.streamed = s[2];
        // A comparison with NaN is false, so in these tests a NaN figure takes the fallback just
        // as zero or a negative one does.
        f.average = (s[3] > 0.0) ? s[3] : 0.0;
        f.resident = (s[5] > 0.0) ? s[5] : analysis.slot9;
        f.workingSet = (s[6] > 0.0) ? s[6] : analysis.workingSetMb;
        // The percentage is taken from the engine only if something was streamed; with nothing
        // streamed there was nothing to wait for, and 100 is reported.
        f.served = (s[2] > 0.0) ? s[8] : NoStallPct;
        f.hot = (s[9] > 0.0) ? s[9] : WarmCacheMb;
        const qint64 sweeps = roundHalfAway(s[11]);
        // A sweep count below 1 is replaced by the token count.
        f.sweeps = (sweeps < 1) ? f.tokens : sweeps;
    }
    // Reached when the burst export is not bound, or when the burst reported no failure but left
    // no text.
    if (answer.isEmpty())
        answer = MultiLegTables::RunComplete;

    // Wrapped once, so that the token update and the closing reply carry the same text.
    const QString text = turn.trace.wrapped(answer);
    turn.sink({
        {WorkerReply::Field, QString(WorkerReply::TokenUpdate)},
        {WorkerKey::FullText, text},
        {WorkerKey::GenTokens, f.tokens},
        {WorkerKey::TokPerSec, f.rate},
        {WorkerKey::streamedMb(), f.streamed},
        {WorkerKey::AvgOdirectMbS, f.average},
        {WorkerKey::LastBurstMbS, 0.0},
        {WorkerKey::residentMb(), f.resident},
        {WorkerKey::ProcessRssMb, f.workingSet},
        {WorkerKey::ExpertsStreamed, qint64(1)},
        {WorkerKey::zeroStallPct(), f.served},
        {WorkerKey::HotCacheUsedMb, f.hot},
        {WorkerKey::TurnWallSec, turn.trace.wallSec()},
        {WorkerKey::Ch6Status, turn.trace.ch6Status()},
        {WorkerKey::ActiveChannels, qint64(1)},
        {WorkerKey::TotalSweeps, f.sweeps},
        {WorkerKey::WasBurstMode, true},
    });
    turn.sink({{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, QVariant()},
               {WorkerKey::FullText, text}});
}
