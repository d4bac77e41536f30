/*
 * Produces a turn's answer with the engine and reports it through the sink. run() picks between
 * one multi-channel call, which takes the conversation itself, and the single-model road, which
 * prefills first and then decodes by steps or in one burst. The decode calls take no prompt: they
 * continue from the state the prefill left in the engine, so they may follow only a prefill that
 * returned zero. Each road ends with exactly one closing reply, which carries an error text when
 * the engine returned a failure code.
 */
#include "decodingroads.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <QFileInfo>
#include <QRegularExpression>

#include "companionpaths.h"
#include "engineitems.h"
#include "enginesymbols.h"
#include "generatetexts.h"
#include "int32args.h"
#include "nativeheap.h"
#include "replynumbers.h"
#include "workercommands.h"
#include "workerprotocol.h"

using ReplyNumbers::roundHalfAway;

namespace
{
    constexpr int32_t StepBytes = 512;
    constexpr int32_t BurstBytes = 196608;
    constexpr int32_t MultiChannelBytes = 32768;
    constexpr int32_t MultiChannelTokenArg = 8;
    // Prefill results with their own handling: a refusal is shown as a normal answer, and a stop
    // closes the turn without error or text. Other non-zero results are reported as failures.
    constexpr int32_t GuardRefused = -17;
    constexpr int32_t Stopped = -2;
    constexpr double WarmCacheMb = 204.0;

    // The engine's length cell is trusted only within the buffer it filled.
    QByteArray writtenBytes(const NativeBuffer &out, const int32_t length)
    {
        // A length of -1 gives no bytes, and 600 from a 512-byte buffer gives 512. The bytes are
        // copied, so the result may outlive the buffer.
        return QByteArray(out.chars(), std::clamp<qsizetype>(length, 0, qsizetype(out.size())));
    }

    // Needs at least ten doubles in s. Callers then insert further keys, and inserting an existing
    // key replaces its value, which is how the cache figure is corrected afterwards.
    QVariantMap turnUpdate(const QString &text, const double *s, const double wallSec)
    {
        return {
            {WorkerReply::Field, QString(WorkerReply::TokenUpdate)},
            {WorkerKey::FullText, text},
            {WorkerKey::GenTokens, roundHalfAway(s[0])},
            {WorkerKey::TokPerSec, s[1]},
            {WorkerKey::streamedMb(), s[2]},
            {WorkerKey::AvgOdirectMbS, s[3]},
            {WorkerKey::LastBurstMbS, s[4]},
            {WorkerKey::residentMb(), s[5]},
            {WorkerKey::ProcessRssMb, s[6]},
            {WorkerKey::ExpertsStreamed, roundHalfAway(s[7])},
            {WorkerKey::zeroStallPct(), s[8]},
            {WorkerKey::HotCacheUsedMb, s[9]},
            {WorkerKey::TurnWallSec, wallSec},
        };
    }

    // Without a text the full-text key is left out altogether, which differs from sending an empty
    // answer.
    QVariantMap genDone(const QVariant &error, const std::optional<QString> &text)
    {
        QVariantMap done {{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, error}};
        if (text)
            done.insert(WorkerKey::FullText, *text);
        return done;
    }

    // Zero and positive results give a null value, meaning no error. A result of -5 with "Decode
    // halted" gives "Decode halted (code -5)".
    QVariant haltError(const char *what, const int32_t result)
    {
        if (result >= 0)
            return QVariant();
        return QString::fromLatin1(what) + QStringLiteral(" (code ") + QString::number(result) + u')';
    }
}

// The engine bindings and the heap are kept as references and must outlive this object; the path,
// clock and sink are held by value.
DecodingRoads::DecodingRoads(const EngineBindings &engine, const NativeHeap &heap, QString spoolFile, Clock clockMs,
                             ReplySink sink)
    : m_engine {engine}
    , m_heap {heap}
    , m_spoolFile {std::move(spoolFile)}
    , m_clockMs {std::move(clockMs)}
    , m_sink {std::move(sink)}
{
}

bool DecodingRoads::isCodeQuestion(const QString &query)
{
    // Static, so the pattern is compiled once and reused by later calls.
    static const QRegularExpression pattern(QString(GenerateTexts::CodeQuestionPattern), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(query).hasMatch();
}

// Automatic routing wins over the cascade setting. Otherwise cascade mode 0 maps to 1, 1 maps to
// 2, and anything else to 0.
int32_t DecodingRoads::prefillMode(const GenerateCommand &command)
{
    if (command.autoRoute)
        return 2;
    if (command.cascadeMode == 0)
        return 1;
    return (command.cascadeMode == 1) ? 2 : 0;
}

int32_t DecodingRoads::tokenLimit(const GenerateCommand &command)
{
    // Tested before automatic routing, so a code question is not cut to 512 tokens. A request for
    // 512 is raised to 4096, while one for 8000 stays at 8000.
    if (isCodeQuestion(command.userQuery))
        return toInt32(std::max<qint64>(command.maxNewTokens, 4096));
    if (command.autoRoute)
        return 512;
    return toInt32(command.maxNewTokens);
}

double DecodingRoads::wallSec(const qint64 t0Ms) const
{
    return double(m_clockMs() - t0Ms) / 1000.0;
}

void DecodingRoads::run(const GenerateCommand &command, const AnalysisOutcome &analysis, const qint64 t0Ms)
{
    // The multi-channel export is optional, so its pointer is tested before use. Code questions
    // stay on the single-model road, where tokenLimit() applies; the multi-channel call takes a
    // fixed token argument instead of the command's limit.
    if (command.autoRoute && (analysis.channelMode >= 2) && m_engine.cv_g72_11 && !isCodeQuestion(command.userQuery))
        runMultiChannel(command, analysis, t0Ms);
    else
        runSingleModel(command, analysis, t0Ms);
}

void DecodingRoads::runMultiChannel(const GenerateCommand &command, const AnalysisOutcome &analysis, const qint64 t0Ms)
{
    // The messages travel as two joined blocks with one shared count, so roles and contents must
    // have the same number of entries in the same order.
    const NativeBuffer roles = EngineItems::nativeBytes(m_heap, EngineItems::joined(command.roles));
    const NativeBuffer contents = EngineItems::nativeBytes(m_heap, EngineItems::joined(command.contents));
    const NativeBuffer cue = m_heap.allocUtf8(analysis.cue);
    const NativeBuffer out = m_heap.allocate(MultiChannelBytes);
    const NativeBuffer length = m_heap.allocate(sizeof(int32_t));
    const NativeBuffer prefillStats = m_heap.allocate(8 * sizeof(double));
    const NativeBuffer stats = m_heap.allocate(12 * sizeof(double));

    const int32_t result = m_engine.cv_g72_11(roles.chars(), contents.chars(), int32_t(command.roles.size()), cue.chars(),
                                              float(command.temperature), MultiChannelTokenArg, out.chars(), out.capacity(),
                                              length.int32s(), prefillStats.doubles(), stats.doubles());
    const QString text = QString::fromUtf8(writtenBytes(out, *length.int32s()));
    const double *s = stats.doubles();

    // The engine packs the channel count into the low bits of the cache figure.
    const qint64 packed = roundHalfAway(s[9]);
    qint64 channels = 0;
    double hotCacheMb = WarmCacheMb;
    if (packed < 17)
    {
        // A small value is a bare channel count with no cache figure, so the default stays. Zero
        // or less becomes one channel.
        channels = std::clamp<qint64>(packed, 1, 8);
    }
    else
    {
        // Larger values are sixteen times the cache figure plus the channel count. For 1604, 1603
        // % 16 is 3, so there are 4 channels, and (1604 - 4) / 16 gives 100 MB. Subtracting one
        // first lets a count of 16 survive the remainder before the clamp to 8.
        channels = std::clamp<qint64>(((packed - 1) % 16) + 1, 1, 8);
        hotCacheMb = double(packed - channels) / 16.0;
    }

    QVariantMap update = turnUpdate(text, s, wallSec(t0Ms));
    // Replaces the still packed value that turnUpdate() took from the same slot.
    update.insert(WorkerKey::HotCacheUsedMb, hotCacheMb);
    update.insert(WorkerKey::Ch6Status, roundHalfAway(s[10]));
    update.insert(WorkerKey::ActiveChannels, channels);
    update.insert(WorkerKey::TotalSweeps, roundHalfAway(s[11]));
    update.insert(WorkerKey::WasBurstMode, true);
    m_sink(update);
    // Text made before a halt is still delivered, next to the error.
    m_sink(genDone(haltError("Multi-channel burst halted", result), text));
}

void DecodingRoads::runSingleModel(const GenerateCommand &command, const AnalysisOutcome &analysis, const qint64 t0Ms)
{
    // Declared outside the block below because streaming reads it after the prefill. The prompt
    // buffers' scope ends with that block, before decoding starts.
    const NativeBuffer prefillStats = m_heap.allocate(8 * sizeof(double));
    int32_t result = 0;
    {
        const NativeBuffer roles = EngineItems::nativeBytes(m_heap, EngineItems::joined(command.roles));
        const NativeBuffer contents = EngineItems::nativeBytes(m_heap, EngineItems::joined(command.contents));
        const NativeBuffer cue = m_heap.allocUtf8(analysis.cue);
        result = m_engine.cv_g72_06(roles.chars(), contents.chars(), int32_t(command.roles.size()), cue.chars(),
                                    prefillMode(command), float(command.temperature), tokenLimit(command),
                                    prefillStats.doubles());
    }

    // Sent as an ordinary answer of zero tokens with no error, so the user sees the refusal text
    // and the turn closes normally.
    if (result == GuardRefused)
    {
        const QString refusal = GenerateTexts::GuardRefusal.toString();
        m_sink({{WorkerReply::Field, QString(WorkerReply::TokenUpdate)}, {WorkerKey::FullText, refusal},
                {WorkerKey::GenTokens, qint64(0)}});
        m_sink(genDone(QVariant(), refusal));
        return;
    }
    if (result == Stopped)
        return m_sink(genDone(QVariant(), std::nullopt));
    if (result != 0)
        return m_sink(genDone(QStringLiteral("Prefill failed (code ") + QString::number(result) + u')', std::nullopt));

    // Reached only after a prefill result of zero, which both decode roads depend on.
    if (command.streamTokens)
        runStreaming(analysis, prefillStats.doubles(), t0Ms);
    else
        runBurst(t0Ms);
}

// p points into the caller's prefill buffer and is read up to index 6. Its figures go out before
// the first step, so they appear while the answer is still empty.
void DecodingRoads::runStreaming(const AnalysisOutcome &analysis, const double *p, const qint64 t0Ms)
{
    m_sink({
        {WorkerReply::Field, QString(WorkerReply::PrefillDone)},
        {WorkerKey::PromptTokens, roundHalfAway(p[0])},
        {WorkerKey::PrefillMs, p[1]},
        {WorkerKey::PrefillTokS, p[2]},
        {WorkerKey::PrefillOdirectMb, p[3]},
        {WorkerKey::PrefillOdirectMbS, p[4]},
        {WorkerKey::residentMb(), p[5]},
        {WorkerKey::ProcessRssMb, p[6]},
    });

    const NativeBuffer step = m_heap.allocate(StepBytes);
    const NativeBuffer length = m_heap.allocate(sizeof(int32_t));
    const NativeBuffer stats = m_heap.allocate(12 * sizeof(double));
    // Bytes, not text: a step may end inside a character, which decodes whole
    // once the next step brings its remaining bytes.
    QByteArray turnBytes;
    bool sentAny = false;
    qint64 lastSentMs = 0;
    int32_t result = 0;
    // At least one step runs. A positive result asks for another, zero ends the answer and a
    // negative one halts it.
    do
    {
        *length.int32s() = 0;
        // The length cell is cleared before each call, so a step that fails without setting it
        // adds no bytes instead of repeating the previous length.
        result = m_engine.step(step.chars(), step.capacity(), length.int32s(), stats.doubles());
        turnBytes.append(writtenBytes(step, *length.int32s()));
        const qint64 now = m_clockMs();
        // The first and the last step are sent whatever the interval. In between, after an update
        // at 100 ms, a step at 120 ms is skipped and one at 135 ms goes out. Each update carries
        // the whole text so far, so a skipped one loses nothing.
        if ((result < 1) || !sentAny || ((now - lastSentMs) >= UpdateIntervalMs))
        {
            QVariantMap update = turnUpdate(QString::fromUtf8(turnBytes), stats.doubles(), double(now - t0Ms) / 1000.0);
            update.insert(WorkerKey::Ch6Status, qint64(analysis.exactFound ? 1 : 0));
            update.insert(WorkerKey::WasBurstMode, false);
            m_sink(update);
            sentAny = true;
            lastSentMs = now;
        }
    } while (result > 0);

    // Decoded again from all the bytes, so the closing text is complete and also keeps what was
    // made before a halt.
    m_sink(genDone(haltError("Decode halted", result), QString::fromUtf8(turnBytes)));
}

// Decodes the rest of the prefilled turn in one blocking call and then sends a single update. The
// spool variant is used when the library exports it; both variants fill the same buffers, so the
// reporting below is shared.
void DecodingRoads::runBurst(const qint64 t0Ms)
{
    const NativeBuffer out = m_heap.allocate(BurstBytes);
    const NativeBuffer length = m_heap.allocate(sizeof(int32_t));
    const NativeBuffer stats = m_heap.allocate(12 * sizeof(double));
    int32_t result = 0;
    if (m_engine.cv_g72_21_burst_spool_dlss)
    {
        // The engine creates the file, not its folder, which holds answer
        // text and so is private to the user.
        CompanionPaths::ensureFolder(QFileInfo(m_spoolFile).absolutePath());
        // The path must stay valid for the whole call, so its buffer lives to the end of this
        // block.
        const NativeBuffer spool = m_heap.allocUtf8(m_spoolFile);
        result = m_engine.cv_g72_21_burst_spool_dlss(spool.chars(), out.chars(), out.capacity(), length.int32s(), stats.doubles());
    }
    else
    {
        result = m_engine.cv_g72_10(out.chars(), out.capacity(), length.int32s(), stats.doubles());
    }
    const QString text = QString::fromUtf8(writtenBytes(out, *length.int32s()));
    const double *s = stats.doubles();
    QVariantMap update = turnUpdate(text, s, wallSec(t0Ms));
    const qint64 tokens = roundHalfAway(s[0]);
    // A figure that is not positive is replaced by the warm default, overriding what turnUpdate()
    // stored.
    update.insert(WorkerKey::HotCacheUsedMb, (s[9] > 0.0) ? s[9] : WarmCacheMb);
    update.insert(WorkerKey::Ch6Status, roundHalfAway(s[10]));
    update.insert(WorkerKey::ActiveChannels, qint64(1));
    // One channel makes one token a sweep here, so the token count serves as the sweep count.
    update.insert(WorkerKey::TotalSweeps, tokens);
    update.insert(WorkerKey::WasBurstMode, true);
    m_sink(update);
    m_sink(genDone(haltError("Burst halted", result), text));
}
