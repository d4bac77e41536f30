/*
 * Polls the host for a command text, runs one command at a time on the shell's state and sends a
 * JSON result back. A tick fetches the text, onCommandText claims the command by setting
 * adbCommandId and starting the timeout, and runCommand picks the handler. Commands end in
 * finishAdbCommand, except a plugin test that answers in time, which brings its own result. The id
 * is the shared busy mark: while it is set no tick polls, and an ending that finds it gone writes
 * no result.
 */
#include "commandfilepoller.h"

#include <utility>

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include "commandfiletexts.h"
#include "commandmodelchoice.h"
#include "commandresult.h"
#include "common/errorhooks.h"
#include "common/jsonreader.h"
#include "common/modelskiprecord.h"
#include "hub/hubcatalogue.h"
#include "plugintestcommand.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    using Json = nlohmann::ordered_json;
    namespace Texts = CommandFileTexts;
}

CommandFilePoller::CommandFilePoller(CorvaneMainShellState &state, Settings settings, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
{
    m_commandTimeout.setSingleShot(true);
    connect(&m_commandTimeout, &QTimer::timeout, this,
            [this] { ErrorHooks::runGuarded([this] { onCommandTimedOut(); }); });
}

CommandFilePoller::~CommandFilePoller() = default;

void CommandFilePoller::startAdbBridgePoller()
{
    // A repeated start replaces the timer instead of polling twice as often. The state owns the
    // new timer and this object is the connection's context, so the ticks end when either is
    // destroyed.
    delete m_state.adbPollTimer;
    m_state.adbPollTimer = new QTimer(&m_state);
    connect(m_state.adbPollTimer, &QTimer::timeout, this, [this] { ErrorHooks::runGuarded([this] { onPollTick(); }); });
    m_state.adbPollTimer->start(m_settings.pollIntervalMs);
}

void CommandFilePoller::onPollTick()
{
    // A poll still waiting for the host would hand a second command over
    // while the first is in flight.
    if (!m_state.isShown() || m_state.generating || m_state.modelLoading || m_state.adbCommandId || m_pollPending)
        return;
    pollAdbBridgeOnce();
}

void CommandFilePoller::pollAdbBridgeOnce()
{
    // Set before the call, in case the reply comes at once, and cleared below before success is
    // checked: a failed call must not block later ticks.
    m_pollPending = true;
    QPointer<CommandFilePoller> alive(this);
    m_state.deviceChannel().invokeMethod(QLatin1String(Texts::kPollMethod), QVariant(),
                                         [this, alive](const DeviceReply &reply) {
                                             // The reply can outlive this object, so this test
                                             // must come before any member is touched.
                                             if (!alive)
                                                 return;
                                             m_pollPending = false;
                                             if (!reply.isSuccess() || !m_state.isShown())
                                                 return;
                                             const QString text = reply.value.toString();
                                             ErrorHooks::runGuarded([&] { onCommandText(text); });
                                         });
}

void CommandFilePoller::onCommandText(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    const std::optional<Json> parsed = parseJson(text.toUtf8());
    // Text that is not a JSON object is dropped without a result.
    if (!parsed || !parsed->is_object())
        return;
    try
    {
        const JsonReader command(*parsed);
        // A command without an id gets one from the prefix and the clock in milliseconds; one
        // without a cmd is a prompt.
        const QString id = command.optString("id").value_or(
            QLatin1String(Texts::kIdPrefix) + QString::number(QDateTime::currentMSecsSinceEpoch()));
        const QString cmd = command.optString("cmd").value_or(QLatin1String(Texts::kPrompt));
        // The id, serial and timeout must be in place before runCommand, because a command such as
        // the status one finishes inside that call, clearing the id and stopping the timer.
        m_state.adbCommandId = id;
        ++m_commandSerial;
        m_commandTimeout.start(m_settings.commandTimeoutMs);
        runCommand(command, id, cmd);
    }
    catch (const JsonTypeError &)
    {
        // A key of the wrong type: the command is dropped without a result.
        m_state.adbCommandId.reset();
        m_commandTimeout.stop();
    }
}

void CommandFilePoller::runCommand(const JsonReader &command, const QString &id, const QString &cmd)
{
    if (cmd == QLatin1String(Texts::kStatus))
        return finishAdbCommand(QStringLiteral("ok"), std::nullopt);
    if (cmd == QLatin1String(Texts::kFlushCache))
    {
        // The worker's answer is not awaited.
        m_state.worker().flushCache();
        return finishAdbCommand(QStringLiteral("ok"), std::nullopt);
    }
    if (cmd == QLatin1String(Texts::kPluginTest))
    {
        QPointer<CommandFilePoller> alive(this);
        // After a timeout another command may be in flight when this test answers. Its id would be
        // set too, so only the serial shows that the late result belongs to an older command.
        const quint64 serial = m_commandSerial;
        return runPluginTestCommand(m_state.deviceChannel(), command, id, [this, alive, serial](const Json &result) {
            if (!alive || serial != m_commandSerial || !m_state.adbCommandId)
                return;
            // The result is already built, so finishAdbCommand is not used. The id goes first,
            // leaving the poller free even if writing fails.
            m_state.adbCommandId.reset();
            m_commandTimeout.stop();
            ErrorHooks::runGuarded([&] { writeResult(result); });
        });
    }
    if (cmd == QLatin1String(Texts::kLoadModel))
        return runLoadModel(command);
    // A cmd that matched no name above also lands here, so an unknown one without a prompt text
    // ends in the empty-prompt error.
    runPrompt(command);
}

void CommandFilePoller::runLoadModel(const JsonReader &command)
{
    const QString modelId = command.optString("model_id").value_or(QLatin1String(Texts::kAutoModel));
    const QString folder = m_state.modelsDirPath();
    const QStringList candidates = commandModelCandidates(modelId, {
                                                                       .catalogue = kVerifiedHubModels().entries(),
                                                                       .downloadedModels = m_state.downloadedModels,
                                                                       .bestModelPath = m_state.bestModelPath,
                                                                       .modelsFolder = folder,
                                                                   });
    if (candidates.isEmpty())
        return finishAdbCommand(QStringLiteral("error"), QStringView(Texts::kNoModelFoundIn) + folder);

    // An activation that starts no load gets no worker reply: finish now, with
    // the reason the activation put on the banner.
    if (m_state.modelLoading || m_state.generating)
        return finishAdbCommand(QStringLiteral("error"), QString::fromUtf16(Texts::kLoadNotStarted));
    // Stored before the first try, since loadNextModel reads it, and kept while a load runs: it is
    // how finishAdbCommand knows that a failed load has other files to fall back on.
    m_modelChoice = ModelLoadChoice{.candidates = candidates, .next = 0, .loading = {}};
    QString failure;
    if (!loadNextModel(failure))
        finishAdbCommand(QStringLiteral("error"), failure);
}

// Needs m_modelChoice to be set. True means that an activation was accepted, not that the model is
// loaded. When no file is left to try, `failure` keeps the text it came with, so the last load's
// error is the one reported.
bool CommandFilePoller::loadNextModel(QString &failure)
{
    ModelLoadChoice &choice = *m_modelChoice;
    while (choice.next < choice.candidates.size())
    {
        // `next` moves on before the try, so a later call continues with the following file and
        // skipModel can name it.
        choice.loading = choice.candidates.at(choice.next++);
        if (m_state.activateModelPath(choice.loading))
            return true;
        failure = m_state.statusBanner.value_or(QString::fromUtf16(Texts::kLoadNotStarted));
        // Only a file gone since the scan is passed over here: a refusal of
        // the engine's would refuse every other file too.
        if (QFileInfo(choice.loading).isFile())
            break;
        skipModel(failure);
    }
    // Cleared before returning false, so the finishAdbCommand call that follows reports the error
    // instead of trying to load again.
    m_modelChoice.reset();
    return false;
}

void CommandFilePoller::skipModel(const QString &error)
{
    const ModelLoadChoice &choice = *m_modelChoice;
    // `next` is already past the failed file: with two candidates and the first one failed, it is
    // 1 and the second is logged as the next. After the last one there is none.
    const std::optional<QString> next =
        choice.next < choice.candidates.size() ? std::optional(choice.candidates.at(choice.next)) : std::nullopt;
    logSkippedModel(choice.loading, error, QLatin1String(Texts::kLoadModel), next, m_state.sandboxDir);
}

void CommandFilePoller::runPrompt(const JsonReader &command)
{
    const QString prompt = command.optString("prompt").value_or(QString()).trimmed();
    if (prompt.isEmpty())
        return finishAdbCommand(QStringLiteral("error"), QString::fromUtf16(Texts::kEmptyPrompt));
    if (!m_state.loadedModel)
        return finishAdbCommand(QStringLiteral("error"), QString::fromUtf16(Texts::kNoModelLoaded));

    // Both flags are read before anything changes, so a key of the wrong type throws while the
    // chat and the voice setting are still untouched.
    const bool clearHistory = command.optBool("clear_history").value_or(true);
    const std::optional<bool> muteTts = command.optBool("mute_tts");
    if (clearHistory && m_state.isShown())
    {
        // The session file keeps the old chat until the turn saves it.
        m_state.messages.clear();
        m_state.requestUpdate();
    }
    if (muteTts)
    {
        // The user's setting is saved before it is overridden, and finishAdbCommand puts it back.
        // A mute_tts of false turns the voice on for this prompt.
        m_state.adbSavedVoiceOn = m_state.voiceOn;
        m_state.voiceOn = !*muteTts;
        m_state.requestUpdate();
    }
    // A prompt that was sent leaves the id set, so the command stays open until a later
    // finishAdbCommand, which the timeout calls if nothing else has.
    if (!m_state.sendChatPrompt(prompt))
        finishAdbCommand(QStringLiteral("error"), QString::fromUtf16(Texts::kPromptNotSent));
}

void CommandFilePoller::finishAdbCommand(const QString &status, const std::optional<QString> &error)
{
    // A load of the command's choice that failed: the next file is tried.
    if (m_modelChoice && m_state.adbCommandId && status == u"error")
    {
        QString failure = error.value_or(QString::fromUtf16(Texts::kLoadNotStarted));
        skipModel(failure);
        // The id stays set and the timeout is not restarted, so all the candidates share one
        // command's time.
        if (loadNextModel(failure))
            return;
        // This second call cannot come back here, since loadNextModel has cleared the choice; it
        // goes on to write the result.
        return finishAdbCommand(status, failure);
    }
    m_modelChoice.reset();
    // Taking the id out here means that a second ending of the same command finds none and writes
    // nothing.
    const std::optional<QString> id = std::exchange(m_state.adbCommandId, std::nullopt);
    if (m_state.adbSavedVoiceOn)
    {
        // Restored before the id is checked, so the voice setting comes back even when no command
        // is waiting.
        m_state.voiceOn = *std::exchange(m_state.adbSavedVoiceOn, std::nullopt);
        m_state.requestUpdate();
    }
    if (!id)
        return;
    m_commandTimeout.stop();
    // The command counts as finished whatever becomes of its result.
    ErrorHooks::runGuarded([&] { writeResult(buildCommandResult(m_state, *id, status, error)); });
}

void CommandFilePoller::writeResult(const Json &result)
{
    // The reply handler is empty: a result that could not be written is not noticed here or sent
    // again.
    m_state.deviceChannel().invokeMethod(QLatin1String(Texts::kWriteResultMethod),
                                         QVariantMap{{QStringLiteral("json"), encodeCommandResult(result)}}, {});
}

void CommandFilePoller::onCommandTimedOut()
{
    // The choice is dropped first; otherwise finishAdbCommand would take the timeout for a failed
    // load and start on the next file.
    m_modelChoice.reset();
    if (m_state.adbCommandId)
        finishAdbCommand(QStringLiteral("error"), Texts::timedOut(m_settings.commandTimeoutMs));
}
