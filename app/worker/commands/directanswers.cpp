/*
 * Answers a turn without running the model when the prompt analysis or the command already settles
 * it. choose() tries its cases in order and returns a pair of replies, a token update and a
 * closing one, for the first that fits; an empty result tells the caller to go on to the model. It
 * sends nothing itself.
 */
#include "directanswers.h"

#include <algorithm>

#include "common/fixedpoint.h"
#include "generatetexts.h"
#include "workercommands.h"
#include "workerprotocol.h"

namespace
{
    constexpr double WarmCacheMb = 204.0;

    // Fills the same keys as a model turn, so the display needs no special case. Nothing is
    // streamed here, hence the zeros; the memory figures come from the analysis.
    QVariantMap singleUpdate(const QString &text, const AnalysisOutcome &analysis, const double tokPerSec,
                             const double hotCacheMb, const double wallSec)
    {
        return {
            {WorkerReply::Field, QString(WorkerReply::TokenUpdate)},
            {WorkerKey::FullText, text},
            {WorkerKey::GenTokens, qint64(1)},
            {WorkerKey::TokPerSec, tokPerSec},
            {WorkerKey::streamedMb(), 0.0},
            {WorkerKey::AvgOdirectMbS, 0.0},
            {WorkerKey::LastBurstMbS, 0.0},
            {WorkerKey::residentMb(), analysis.slot9},
            {WorkerKey::ProcessRssMb, analysis.workingSetMb},
            {WorkerKey::ExpertsStreamed, qint64(0)},
            {WorkerKey::zeroStallPct(), 100.0},
            {WorkerKey::HotCacheUsedMb, hotCacheMb},
            {WorkerKey::TurnWallSec, wallSec},
            {WorkerKey::Ch6Status, qint64(1)},
            {WorkerKey::ActiveChannels, qint64(1)},
            {WorkerKey::TotalSweeps, qint64(0)},
            {WorkerKey::WasBurstMode, true},
        };
    }

    QVariantMap finished(const QString &text)
    {
        return {{WorkerReply::Field, QString(WorkerReply::GenDone)}, {WorkerKey::ErrorText, QVariant()}, {WorkerKey::FullText, text}};
    }
}

// The order matters: the loaded-model check comes last, so found values and camera input are
// answered even with no model loaded.
std::optional<DirectAnswers::Replies> DirectAnswers::choose(const GenerateCommand &command, const AnalysisOutcome &analysis,
                                                            const qint64 t0Ms, const std::function<qint64()> &clockMs)
{
    if (command.autoRoute && (analysis.channelMode == 0) && (analysis.exactFound || analysis.isVoiceDirect()))
    {
        const QString scanMs = formatFixed(analysis.analysisMs, 2);
        // A voice cue wins over an exact value when both are present. Cutting by the prefix's
        // length relies on the cue starting with that prefix.
        const QString text = analysis.isVoiceDirect()
            ? GenerateTexts::VoiceDirectAnswer.toString().arg(scanMs, analysis.cue.mid(GenerateTexts::VoiceDirectPrefix.size()).trimmed())
            : GenerateTexts::ExactValueAnswer.toString().arg(scanMs, PromptAnalysis::exactValueText(analysis.exactValue));
        // The clock counts whole milliseconds, so a quick answer may measure zero; the floor keeps
        // the wall time positive.
        const double wallSec = std::max(double(clockMs() - t0Ms) / 1000.0, 0.0001);
        // The rate treats the answer as one token made in the scan time: 0.25 ms gives 4000 a
        // second. The 0.01 ms floor caps it at 100000.
        return Replies {singleUpdate(text, analysis, 1000.0 / std::max(analysis.analysisMs, 0.01), WarmCacheMb, wallSec),
                        finished(text)};
    }
    if (command.fromCameraMath)
    {
        const QString text = GenerateTexts::CameraEcho.toString().arg(command.userQuery);
        QVariantMap done = finished(text);
        // Only the closing reply carries these two keys, so they take effect once, when the turn
        // ends.
        done.insert(WorkerKey::RestoreInputText, command.userQuery);
        done.insert(WorkerKey::SkipTts, true);
        return Replies {singleUpdate(text, analysis, 1000.0, WarmCacheMb, 0.001), done};
    }
    if (!command.modelLoaded)
    {
        const QString text = GenerateTexts::NoModelNotice.toString();
        return Replies {singleUpdate(text, analysis, 1000.0, 0.0, 0.001), finished(text)};
    }
    return std::nullopt;
}
