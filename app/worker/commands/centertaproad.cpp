/*
 * Runs a multi-leg turn through one blocking engine call and turns its answer and figures into
 * trace lines and reply maps. run() fills native buffers and hands them to runEngine(), which
 * shows the text as it grows through GrowingAnswer when the library exports the streaming call.
 * After a usable answer, readFigures() merges the call's own stats with two optional engine
 * records, describe() puts them into words, and a full token update goes to the sink ahead of the
 * closing reply. A failed or empty run sends no closing reply unless the turn was stopped, so the
 * caller can still answer it another way.
 */
#include "centertaproad.h"

#include <algorithm>

#include "common/fixedpoint.h"
#include "common/utf8tail.h"
#include "companionpaths.h"
#include "decodingroads.h"
#include "enginesymbols.h"
#include "modeldiscovery.h"
#include "multilegtables.h"
#include "nativeheap.h"
#include "replynumbers.h"
#include "workerprotocol.h"
#include "workerreplies.h"

using ReplyNumbers::roundHalfAway;

namespace
{
    constexpr int32_t BranchSelector = 6;
    constexpr int32_t TokenLimit = 384;
    constexpr float Contrast = 0.2f;
    // Capacity of the answer buffer; at 384 tokens it leaves about 170 bytes a token. run() also
    // clamps the reported length to it.
    constexpr int32_t OutputBytes = 65536;
    // A qint64 because it goes into reply maps and 64-bit products: 384 tokens are shown as 2304
    // branch tokens.
    constexpr qint64 Branches = 6;
    constexpr double WarmCacheMb = 204.0;
    constexpr double NoStallPct = 100.0;

    // What the run and the engine's turn records say about it, with the
    // fixed values of records the engine does not export.
    struct Figures
    {
        qint64 tokens = 0;
        double rate = 0.0;
        double slotRate = 0.0;
        double phase = 0.0;
        double cancel = 0.0;
        double workingSet = 0.0;
        qint64 sweeps = 0;
        double average = 0.0;
        double streamed = 0.0;
        // This and the next field start at the values shown when the engine exports no turn
        // record; readFigures() overwrites them when it does.
        double served = NoStallPct;
        double hot = WarmCacheMb;
        double resident = 0.0;
        qint64 experts = Branches;
        // Stays all zero without the vortex export, which makes describe() print zero counts and
        // leave the vortex line out of the trace.
        double vortex[15] = {};
    };

    // Reads c up to index 9, so the caller's stats buffer must hold at least ten doubles. Slots 1
    // and 6 are not used.
    Figures readFigures(const EngineBindings &engine, const NativeHeap &heap, const double *c, const AnalysisOutcome &analysis)
    {
        Figures f;
        f.tokens = roundHalfAway(c[0]);
        f.rate = c[2];
        f.slotRate = c[3];
        f.phase = c[4];
        f.cancel = c[5];
        // A run that reports no positive working set falls back to the one measured during the
        // prompt analysis.
        f.workingSet = (c[7] > 0.0) ? c[7] : analysis.workingSetMb;
        f.sweeps = roundHalfAway(c[8]);
        f.average = c[9];
        f.resident = analysis.slot9;
        // The record refines what the run reported: its average replaces the run's only when
        // positive, while the resident figure replaces the analysis value even when it is zero.
        if (engine.cv_g72_24_last_moe_turn_stats)
        {
            const NativeBuffer m = heap.allocate(6 * sizeof(double));
            engine.cv_g72_24_last_moe_turn_stats(m.doubles());
            const double *s = m.doubles();
            f.streamed = s[0];
            if (s[1] > 0.0)
                f.average = s[1];
            // A zero share counts as real only if something was streamed. With 12 MB streamed and
            // a share of 0 the result is 0; with nothing streamed it is 100, as there was nothing
            // to stall on. A share of 130 is cut to 100.
            f.served = ((s[2] > 0.0) || (s[0] > 0.0)) ? std::clamp(s[2], 0.0, 100.0) : NoStallPct;
            f.hot = (s[3] > 0.0) ? s[3] : WarmCacheMb;
            f.resident = s[4];
            f.experts = (s[5] > 0.0) ? roundHalfAway(s[5]) : Branches;
        }
        if (engine.cv_g72_25_centertap_vortex_stats)
        {
            const NativeBuffer v = heap.allocate(15 * sizeof(double));
            engine.cv_g72_25_centertap_vortex_stats(v.doubles());
            // Copied into the struct because the native buffer's scope ends with this block, while
            // describe() reads the values later.
            std::copy_n(v.doubles(), 15, f.vortex);
        }
        return f;
    }

    QString fixed(const double value, const int decimals)
    {
        return formatFixed(value, decimals);
    }

    QString count(const qint64 value)
    {
        return QString::number(value);
    }

    struct Lines
    {
        QString figuresLine;
        QString vortexText;
        // Gates only the separate trace line; the trunk summary includes vortexText either way.
        bool vortexShown = false;
        QString kernelText;
        QString summary;
    };

    // Works from the figures alone, so the trace lines and the reply's summaries cannot disagree.
    // The indexes into vortex follow the order in which the engine fills its 15 slots.
    Lines describe(const Figures &f)
    {
        using namespace MultiLegTables;
        const double *v = f.vortex;
        const double rescuePct = v[0];
        const qint64 rescues = roundHalfAway(v[1]);
        const double margin = v[2];
        const double lock = v[3];
        const qint64 flips = roundHalfAway(v[4]);
        const qint64 rejects = roundHalfAway(v[5]);
        const qint64 beats = roundHalfAway(v[6]);
        const qint64 faults = roundHalfAway(v[7]);
        const double swap = v[8];
        const double cores = v[9];
        const double io = v[10];
        const double perTokenMb = v[11];
        const double plan = v[12];
        const qint64 evicted = roundHalfAway(v[13]);
        const qint64 probed = roundHalfAway(v[14]);

        Lines out;
        // Fewer sweeps than tokens means a sweep yielded more than one token on average, which
        // selects the push-pull wording. Zero sweeps, or as many as tokens, selects the trunk
        // wording.
        const bool pushPull = (f.sweeps >= 1) && (f.sweeps < f.tokens);
        // Number formatting writes a minus but no plus, so the plus is added here: 0.5 becomes
        // +0.50.
        const QString signedMargin = ((margin >= 0.0) ? QStringLiteral("+") : QString()) + fixed(margin, 2);
        // 120 tokens in 48 sweeps give 2.50. The floor of one avoids a division by zero, since
        // this is computed before the wording is chosen.
        const double perSweep = double(f.tokens) / double(std::max<qint64>(f.sweeps, 1));
        // All values go into one arg() call, which replaces the markers in a single pass, so a
        // percent sign inside an inserted value is not taken for a marker.
        out.figuresLine = pushPull
            ? PushPullLine.toString().arg(count(f.tokens), count(f.sweeps), fixed(perSweep, 2), fixed(f.rate, 2),
                                          fixed(f.slotRate, 2), fixed(f.phase, 1), fixed(f.cancel, 2))
            : TrunkLine.toString().arg(count(f.tokens), fixed(f.rate, 2), fixed(perTokenMb, 1), count(f.tokens * Branches),
                                       fixed(f.slotRate, 2), count(rescues), fixed(rescuePct, 1), signedMargin,
                                       fixed(f.phase, 1));
        out.vortexText = VortexText.toString().arg(fixed(lock, 1), count(flips), count(rejects), count(beats));
        // Beats alone do not bring the line up; a lock, a flip or a reject does.
        out.vortexShown = (lock > 0.0) || (flips > 0) || (rejects > 0);
        out.kernelText = KernelText.toString().arg(count(faults), fixed(swap, 1), fixed(cores, 1), fixed(io, 2),
                                                   fixed(plan, 2), count(evicted), count(probed));
        out.summary = pushPull
            ? PushPullSummary.toString().arg(fixed(perSweep, 2), fixed(f.rate, 2))
            : TrunkSummary.toString().arg(count(rescues), count(f.tokens), fixed(rescuePct, 1), signedMargin,
                                          fixed(perTokenMb, 1), out.vortexText);
        return out;
    }
}

namespace
{
    // What of a growing answer shows: a think block still being written is
    // no answer yet.
    QString answerSoFar(const QString &text)
    {
        // Only the last opening tag can still be unclosed in a text that grows at its end. For
        // "<think>a</think>Hi<think>b" the cut leaves "<think>a</think>Hi" for the sanitizer.
        const qsizetype open = text.lastIndexOf(QLatin1StringView("<think>"));
        const bool unclosed = (open >= 0) && (text.indexOf(QLatin1StringView("</think>"), open) < 0);
        return ModelDiscovery::sanitizeInnerThink(unclosed ? text.left(open) : text).trimmed();
    }

    // The answer while the engine makes it, shown in progress updates (one
    // per update interval at most, as the streamed road sends them). The
    // engine calls in on this thread inside its call and holding its lock:
    // nothing here may call back into the engine, nor throw through it.
    class GrowingAnswer
    {
    public:
        // The clock for the shown rate starts here, so the object is created just before the
        // engine call.
        explicit GrowingAnswer(const MultiLegTurn &turn)
            : m_turn {turn}
            , m_startMs {turn.trace.nowMs()}
        {
        }

        // Static so that its address fits the engine's plain function pointer; user must be the
        // GrowingAnswer that was passed along with it.
        static void take(const char *piece, const int32_t len, void *user)
        {
            auto *self = static_cast<GrowingAnswer *>(user);
            try
            {
                // A negative length becomes an empty piece instead of an invalid view.
                self->add(QByteArrayView(piece, std::max<int32_t>(len, 0)));
            }
            catch (...)
            {
                // A progress update that failed is not shown; the final
                // answer still comes whole.
            }
        }

    private:
        void add(const QByteArrayView piece)
        {
            // Bytes are collected before the interval check, so a piece that triggers no update
            // still appears in the next one.
            m_bytes.append(piece);
            ++m_pieces;
            const qint64 now = m_turn.trace.nowMs();
            // The first visible text goes out without waiting. After an update at 1000 ms, a piece
            // at 1020 ms is only stored and one at 1035 ms may be shown.
            if (m_sentAny && ((now - m_lastSentMs) < DecodingRoads::UpdateIntervalMs))
                return;
            // A piece may end inside a character: it shows once it is whole.
            const QString answer = answerSoFar(QString::fromUtf8(utf8WholeCharacters(m_bytes)));
            // Returning here leaves the send time alone, so the next piece may be shown at once
            // instead of waiting out another interval.
            if (answer.isEmpty() || (answer == m_shown))
                return;
            // Rates and counts are of the pieces handed over, about one a token.
            const double seconds = std::max(0.001, double(now - m_startMs) / 1000.0);
            // The floor of one millisecond on the elapsed time keeps this rate finite: one piece
            // at 0 ms shows as 1000 a second.
            QVariantMap update = m_turn.trace.progress(m_pieces, double(m_pieces) / seconds, Branches);
            update.insert(WorkerKey::FullText, m_turn.trace.wrapped(answer));
            m_turn.sink(update);
            // Recorded only after the sink has returned. If the sink throws, take() swallows it
            // and the next piece tries again.
            m_shown = answer;
            m_sentAny = true;
            m_lastSentMs = now;
        }

        // Held by reference: the turn must outlive this object, which it does because both last
        // for the whole engine call.
        const MultiLegTurn &m_turn;
        const qint64 m_startMs;
        QByteArray m_bytes;
        qint64 m_pieces = 0;
        bool m_sentAny = false;
        qint64 m_lastSentMs = 0;
        QString m_shown;
    };

    // Returns the engine's code unchanged; run() takes any value other than zero as no answer.
    // Both calls fill the same output, length and stats buffers, so the code after them need not
    // know which one ran.
    int32_t runEngine(const MultiLegTurn &turn, const NativeBuffer &prompt, const NativeBuffer &out,
                      const NativeBuffer &length, const NativeBuffer &stats)
    {
        // The streaming twin when the library has it: the answer shows while it grows.
        if (turn.engine.cv_g72_23_centertap_phantom_stream)
        {
            // Lives in this stack frame, so the engine may use the pointer only until its call
            // returns.
            GrowingAnswer growing(turn);
            return turn.engine.cv_g72_23_centertap_phantom_stream(prompt.chars(), BranchSelector, TokenLimit, Contrast,
                                                                  out.chars(), out.capacity(), length.int32s(),
                                                                  stats.doubles(), &GrowingAnswer::take, &growing);
        }
        return turn.engine.cv_g72_23_centertap_phantom_burst(prompt.chars(), BranchSelector, TokenLimit, Contrast,
                                                             out.chars(), out.capacity(), length.int32s(), stats.doubles());
    }
}

// On Nothing, only progress updates have been sent and the turn is still open for another road. On
// Answered, the closing reply is out and the caller must send no other.
CenterTapRoad::Outcome CenterTapRoad::run(const MultiLegTurn &turn)
{
    // This run writes no spool: an empty one keeps the shell's heartbeat from
    // showing an earlier burst's text meanwhile.
    CompanionPaths::emptySpoolFile(turn.spoolFile);
    turn.trace.add(MultiLegTables::CenterTapLine.toString().arg(turn.targetName));
    turn.sink(turn.trace.progress(0, 0.0, Branches));

    const NativeBuffer prompt = turn.heap.allocUtf8(turn.query);
    const NativeBuffer out = turn.heap.allocate(OutputBytes);
    const NativeBuffer length = turn.heap.allocate(sizeof(int32_t));
    // Ten doubles, because readFigures() reads up to index 9.
    const NativeBuffer stats = turn.heap.allocate(10 * sizeof(double));
    const int32_t result = runEngine(turn, prompt, out, length, stats);
    // The length cell is trusted only within the buffer it describes.
    const qsizetype written = std::clamp<qsizetype>(*length.int32s(), 0, qsizetype(out.size()));
    // Decoded by length, so the engine's text needs no terminating zero.
    const QString answer = (written < 1)
        ? QString()
        : ModelDiscovery::sanitizeInnerThink(QString::fromUtf8(out.chars(), written)).trimmed();
    // A zero result with text that sanitizes and trims to nothing counts as no answer too.
    if ((result != 0) || answer.isEmpty())
    {
        // A stopped run ends the turn: no other road may answer it.
        if (!turn.stopped())
            return Outcome::Nothing;
        turn.sink(WorkerReplies::genDoneStopped());
        return Outcome::Answered;
    }

    const Figures f = readFigures(turn.engine, turn.heap, stats.doubles(), turn.trace.analysis());
    const Lines lines = describe(f);
    turn.trace.add(lines.figuresLine);
    if (lines.vortexShown)
        turn.trace.add(MultiLegTables::VortexLine.toString().arg(lines.vortexText));
    turn.trace.add(MultiLegTables::KernelLine.toString().arg(lines.kernelText));

    const QString text = turn.trace.wrapped(answer);
    // The run yields one average transfer rate, so it fills both the average and the last-burst
    // key. Without a sweep count the token count stands in, as one sweep a token.
    turn.sink({
        {WorkerReply::Field, QString(WorkerReply::TokenUpdate)},
        {WorkerKey::FullText, text},
        {WorkerKey::GenTokens, f.tokens},
        {WorkerKey::TokPerSec, f.rate},
        {WorkerKey::streamedMb(), f.streamed},
        {WorkerKey::AvgOdirectMbS, f.average},
        {WorkerKey::LastBurstMbS, f.average},
        {WorkerKey::residentMb(), f.resident},
        {WorkerKey::ProcessRssMb, f.workingSet},
        {WorkerKey::ExpertsStreamed, f.experts},
        {WorkerKey::zeroStallPct(), f.served},
        {WorkerKey::HotCacheUsedMb, f.hot},
        {WorkerKey::TurnWallSec, turn.trace.wallSec()},
        {WorkerKey::Ch6Status, turn.trace.ch6Status()},
        {WorkerKey::ActiveChannels, Branches},
        {WorkerKey::TotalSweeps, (f.sweeps < 1) ? f.tokens : f.sweeps},
        {WorkerKey::WasBurstMode, true},
        {WorkerKey::VortexSummary, lines.summary},
        {WorkerKey::KernelHealthSummary, lines.kernelText},
    });
    // The null error marks success, and the text is the same wrapped string as in the update, so
    // the display does not change when the turn closes.
    turn.sink({{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, QVariant()},
               {WorkerKey::FullText, text}});
    return Outcome::Answered;
}
