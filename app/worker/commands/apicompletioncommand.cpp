// The `openai_complete` command: one chat-completions turn of the loopback
// bridge. Picks the model for the alias, mounts it when needed, runs one
// prefill and one burst, and answers with exactly one `openai_result`.
#include <algorithm>
#include <exception>
#include <limits>

#include <QElapsedTimer>
#include <QFileInfo>

#include "common/barefilename.h"
#include "apimodelchoice.h"
#include "apimodeltables.h"
#include "companionpaths.h"
#include "engineitems.h"
#include "engineworker.h"
#include "enginesymbols.h"
#include "int32args.h"
#include "modeldiscovery.h"
#include "replynumbers.h"
#include "workercommands.h"
#include "workerprotocol.h"
#include "workerreplies.h"

using ReplyNumbers::roundHalfAway;

namespace
{
    constexpr int32_t OutputBytes = 196608;
    constexpr int32_t GuardRefused = -17;
    constexpr int32_t Stopped = -2;
    constexpr int32_t PrefillMode = 2;
    constexpr qint64 MinTokens = 64;
    constexpr qint64 MaxTokens = 4096;
    constexpr qint64 SecondaryContext = 6144;
    constexpr int32_t ElasticTier = 3;
    constexpr int32_t ElasticWidth = 64;
    constexpr double WarmCacheMb = 204.0;
    constexpr double FullHitPct = 100.0;

    const QString GuardRefusal = QStringLiteral("Sorry, I cannot assist with that request.");

    struct Chat
    {
        QByteArray roles;
        QByteArray contents;
        int32_t count = 0;
    };

    Chat buildChat(const OpenAiCompleteCommand &command)
    {
        Chat chat;
        const qsizetype n = std::min(command.roles.size(), command.contents.size());
        QStringList roles;
        for (qsizetype i = 0; i < n; ++i)
            roles.append(EngineItems::cleaned(command.roles[i]).trimmed());
        chat.roles = EngineItems::joined(roles);
        chat.contents = EngineItems::joined(command.contents.mid(0, n));
        chat.count = int32_t(std::min<qsizetype>(n, std::numeric_limits<int32_t>::max()));
        if (chat.count == 0)
        {
            chat.roles = QByteArrayLiteral("user");
            chat.contents = QByteArrayLiteral("Hello");
            chat.count = 1;
        }
        return chat;
    }

    // The temperature may come from an HTTP client: a double beyond float's
    // range would make the conversion undefined.
    float engineTemperature(const double value)
    {
        return float(std::clamp(value, double(-std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
    }

    QVariantMap result(const QString &requestId, const QString &text, const QString &model, qint64 genTokens,
                       qint64 sweeps, double tokPerSec, const double *s, bool burstRan, double wallSec, double engineSec,
                       const QVariant &error, int32_t tokenLimit)
    {
        const double streamed = burstRan ? s[2] : 0.0;
        return {
            {WorkerKey::TokenLimit, qint64(tokenLimit)},
            {WorkerReply::Field, QString(WorkerReply::OpenAiResult)},
            {WorkerKey::RequestId, requestId},
            {WorkerKey::Text, text},
            {WorkerKey::Model, model},
            {WorkerKey::GenTokens, genTokens},
            {WorkerKey::Sweeps, sweeps},
            {WorkerKey::TokPerSec, tokPerSec},
            {WorkerKey::StreamedMb, streamed},
            {WorkerKey::AvgOdirectMbS, burstRan ? s[3] : 0.0},
            {WorkerKey::HotCacheHitPct, (burstRan && (streamed > 0.0)) ? s[8] : FullHitPct},
            {WorkerKey::HotCacheUsedMb, (burstRan && (s[9] > 0.0)) ? s[9] : WarmCacheMb},
            {WorkerKey::WallSec, wallSec},
            {WorkerKey::EngineSec, engineSec},
            {WorkerKey::RssMb, burstRan ? s[6] : 0.0},
            {WorkerKey::ErrorText, error},
        };
    }
}

void EngineWorker::runOpenAiComplete(const QVariantMap &message)
{
    OpenAiCompleteCommand command = OpenAiCompleteCommand::fromMessage(message);
    command.requestedModel = command.requestedModel.trimmed();
    try
    {
        const qint64 t0 = m_config.clockMs();
        const QString modelsFolder = command.modelsFolder.isEmpty() ? m_config.phoneModelsFolder : command.modelsFolder;
        const ApiModelChoice::Choice choice = ApiModelChoice::choose(command.requestedModel, command.roles, command.contents,
                                                                     m_state.loadedModelPath, modelsFolder);
        if (!choice.path)
            return send(WorkerReplies::openAiError(command.requestId,
                                                   QStringLiteral("No runnable local model found in ") + choice.modelFolder));
        const QString modelPath = *choice.path;
        const EngineBindings &engine = m_binder.bindings();

        if (!m_state.secondaryLoaded && engine.cv_g72_03)
        {
            const QString resolvedModel = m_mounter.resolve(modelPath);
            for (const QString &name : ApiModelTables::SecondaryCandidates)
            {
                const QString candidate = choice.modelFolder + u'/' + name;
                if (QFileInfo::exists(candidate) && (m_mounter.resolve(candidate) != resolvedModel))
                {
                    // A file that failed before is not loaded again on every request.
                    if (m_mounter.secondaryFailedBefore(candidate))
                        break;
                    m_mounter.runProxyLoadHelper(candidate, SecondaryContext, command.nThreads, true);
                    break;
                }
            }
        }
        if (engine.cv_g72_19_set_elastic_tier)
            engine.cv_g72_19_set_elastic_tier(ElasticTier, ElasticWidth);
        // A file that fails to load is passed over for the next of the
        // choice; the reply names each one so the shell can log it.
        QVariantList skipped;
        QStringList failedFiles;
        std::optional<QString> mounted;
        for (const QString &candidate : choice.candidates)
        {
            const QString resolved = m_mounter.resolve(candidate);
            if (failedFiles.contains(resolved))
                continue;
            int32_t code = 0;
            if (m_mounter.ensurePinnedModel(candidate, command.nThreads, true, &code))
            {
                mounted = candidate;
                break;
            }
            failedFiles.append(resolved);
            skipped.append(QVariantMap{{WorkerKey::File, candidate}, {WorkerKey::Code, code}});
        }
        if (!mounted)
        {
            QVariantMap failure =
                WorkerReplies::openAiError(command.requestId, QStringLiteral("Failed to mount ") + modelPath);
            failure.insert(WorkerKey::SkippedModels, skipped);
            return send(failure);
        }

        const QString modelName = lastPathSegment(m_state.loadedModelPath.value_or(*mounted));
        const Chat chat = buildChat(command);

        // Every native buffer is freed before the reply goes out.
        QVariantMap reply = [&]() -> QVariantMap {
            const NativeBuffer roles = EngineItems::nativeBytes(m_heap, chat.roles);
            const NativeBuffer contents = EngineItems::nativeBytes(m_heap, chat.contents);
            const NativeBuffer cue = m_heap.allocUtf8(QString());
            const NativeBuffer spool = m_heap.allocUtf8(m_config.spoolFile);
            const NativeBuffer prefillStats = m_heap.allocate(8 * sizeof(double));
            const NativeBuffer out = m_heap.allocate(OutputBytes);
            const NativeBuffer length = m_heap.allocate(sizeof(int32_t));
            const NativeBuffer stats = m_heap.allocate(12 * sizeof(double));

            const int32_t tokenLimit = toInt32(std::clamp(command.maxTokens, MinTokens, MaxTokens));
            const auto startTurn = [&] {
                return engine.cv_g72_06(roles.chars(), contents.chars(), chat.count, cue.chars(), PrefillMode,
                                        engineTemperature(command.temperature), tokenLimit, prefillStats.doubles());
            };
            // Prefill and burst alone, finely: what a client waits beyond
            // these is the bridge's and the worker's own cost.
            QElapsedTimer engineClock;
            engineClock.start();
            const auto engineSec = [&] { return double(engineClock.nsecsElapsed()) / 1e9; };
            int32_t prefill = startTurn();
            // An engine that keeps a stop raised while no turn ran answers the
            // next turn start with it; this turn was not stopped, so it starts
            // again (the answer used the stale stop up).
            if ((prefill == Stopped) && !m_stops->isStopped(m_turn))
                prefill = startTurn();
            const auto wallSec = [&] { return std::max(0.01, double(m_config.clockMs() - t0) / 1000.0); };
            // A turn stopped after a good start still runs its burst, which the
            // raised flag ends at once: the engine's turn then ends cleanly.
            if ((prefill != 0) && m_stops->isStopped(m_turn))
                return WorkerReplies::openAiStopped(command.requestId);
            if (prefill == GuardRefused)
                return result(command.requestId, GuardRefusal, modelName, 0, 0, 0.0, stats.doubles(), false, wallSec(),
                              engineSec(), QVariant(), tokenLimit);
            if (prefill != 0)
                return result(command.requestId, QString(), modelName, 0, 0, 0.0, stats.doubles(), false, wallSec(),
                              engineSec(), QStringLiteral("Prefill failed (code ") + QString::number(prefill) + u')', tokenLimit);

            const qint64 t1 = m_config.clockMs();
            int32_t burst = 0;
            if (engine.cv_g72_21_burst_spool_dlss)
            {
                // The engine creates the file, not its folder, which holds answer
                // text and so is private to the user.
                CompanionPaths::ensureFolder(QFileInfo(m_config.spoolFile).absolutePath());
                burst = engine.cv_g72_21_burst_spool_dlss(spool.chars(), out.chars(), out.capacity(), length.int32s(), stats.doubles());
            }
            else
            {
                burst = engine.cv_g72_10(out.chars(), out.capacity(), length.int32s(), stats.doubles());
            }

            const double engineSecAtEnd = engineSec();

            // The length cell is trusted only within the buffer it describes.
            const qsizetype written = std::clamp<qsizetype>(*length.int32s(), 0, qsizetype(out.size()));
            const QString text = (written < 1)
                ? QString()
                : ModelDiscovery::sanitizeInnerThink(QString::fromUtf8(out.chars(), written)).trimmed();
            const double *s = stats.doubles();
            const qint64 genTokens = roundHalfAway(s[0]);
            const double secondsSinceT1 = std::max(0.005, double(m_config.clockMs() - t1) / 1000.0);
            const double tokPerSec = (s[1] > 0.0) ? s[1] : double(genTokens) / secondsSinceT1;
            const qint64 sweepsSlot = roundHalfAway(s[11]);
            const qint64 sweeps = (sweepsSlot < 1) ? genTokens : sweepsSlot;
            // A stopped turn is not an answer, and neither is the partial
            // text of a burst that failed.
            if (m_stops->isStopped(m_turn))
                return WorkerReplies::openAiStopped(command.requestId);
            const QVariant error = (burst >= 0)
                ? QVariant()
                : QVariant(QStringLiteral("Generation halted (code ") + QString::number(burst) + u')');
            return result(command.requestId, text, modelName, genTokens, sweeps, tokPerSec, s, true, wallSec(),
                          engineSecAtEnd, error, tokenLimit);
        }();
        if (!skipped.isEmpty())
            reply.insert(WorkerKey::SkippedModels, skipped);
        send(reply);
    }
    catch (const std::exception &e)
    {
        send(WorkerReplies::openAiError(command.requestId, QStringLiteral("OpenAI bridge exception: ") + QString::fromLocal8Bit(e.what())));
    }
    catch (...)
    {
        send(WorkerReplies::openAiError(command.requestId, QStringLiteral("OpenAI bridge exception: unknown")));
    }
}
