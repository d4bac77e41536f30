// The chat's send and stop actions and the small helpers every chat road
// uses (keep-awake, scrolling, speech).
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

#include "common/errorhooks.h"
#include "hub/hubcatalogue.h"
#include "shell/chat/historywindow.h"
#include "shell/chat/stopcodes.h"
#include "shell/state/soundoutput.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/state/ishellparts.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // How long a stopped turn gets to leave its engine call before the next
    // prompt's turns are appended.
    constexpr int kStopSettleMs = 60;
    constexpr int kNoticeMs = 2000;
    constexpr int kNoSoundNoticeMs = 6000;
    // Below this much free memory the secondary model leaves after a burst.
    constexpr qint64 kEvictProxyBelowBytes = 5368709120;
}

bool CorvaneMainShellState::sendChatPrompt(const std::optional<QString> &text)
{
    if (!m_shown || modelLoading)
        return false;

    const QString prompt = (text ? *text : promptInput->toPlainText()).trimmed();
    // What is typed next goes into the prompt field again: a field without
    // the focus would drop those keystrokes.
    if (!text)
        promptFocus->requestFocus();
    if (prompt.isEmpty())
    {
        emit noticeRequested(u"Type a question or tap \U0001F4F7 to scan math from Camera / Gallery."_s, kNoticeMs);
        return false;
    }
    if (!text)
        promptInput->clear();

    const qint64 turnTag = ++m_lastTurnTag;
    QPointer<CorvaneMainShellState> alive(this);
    const auto afterStop = [this, alive, prompt, turnTag] {
        if (!alive || !m_shown)
            return;
        m_parts->stopSpeech([this, alive, prompt, turnTag] {
            if (alive && m_shown)
                ErrorHooks::runGuarded([&] { continueSend(prompt, turnTag); });
        });
    };
    if (!generating)
    {
        afterStop();
        return true;
    }
    // The running turn's worker is inside an engine call; only the engine's
    // stop flag reaches it. stopRequested stays clear: this is no user STOP.
    worker().stopChatTurn(m_turnTag);
    QTimer::singleShot(kStopSettleMs, this, afterStop);
    return true;
}

void CorvaneMainShellState::continueSend(const QString &prompt, const qint64 turnTag)
{
    stopRequested = false;
    statusBanner.reset();
    generating = true;
    liveTokPerSec = 0.0;
    liveUfsStreamedMb = 0.0;
    liveUfsMbPerSec = 0.0;
    liveTurnWallSec = 0.0;
    liveExpertsStreamed = 0;
    totalSweeps = 0;
    ch6Status = 0;
    vortexSummary.clear();
    kernelHealth.clear();
    // The turn before never sent its command: its empty answer would stay on
    // screen and go into every later history as an empty message.
    const bool earlierSent = m_turnCommandSent;
    if (!earlierSent && lastTurnIsAssistant() && messages.last().text.isEmpty())
        messages.removeLast();
    // A turn this prompt stopped may still send the text it made before the
    // engine saw the stop: that goes into its own bubble, never the new one.
    m_earlierTurn = {earlierSent ? m_turnTag : 0, lastTurnIsAssistant() ? int(messages.size()) - 1 : -1};
    m_turnCommandSent = false;
    ChatTurnItem user;
    user.role = u"user"_s;
    user.text = prompt;
    ChatTurnItem assistant;
    assistant.role = u"assistant"_s;
    // Provisional: the first token_update says which road the turn took.
    assistant.wasBurstMode = !streamTokens && !flightDeckAutoRoute;
    messages.append(user);
    messages.append(assistant);
    // From here on, replies of an earlier turn no longer touch the transcript's end.
    m_turnTag = turnTag;
    m_turnPromptChars = prompt.size();
    m_turnReplySeen = false;
    m_turnMaySpool = false;
    requestUpdate();

    QPointer<CorvaneMainShellState> alive(this);
    syncKeepActive([this, alive, prompt, turnTag] {
        if (!alive || !m_shown)
            return;
        scrollToBottom();
        startLiveHeartbeat();
        if (tryHandleOfflineAssistantPlugin(prompt))
            return;
        ErrorHooks::runGuarded([&] { sendTurnCommand(prompt, turnTag); });
    });
}

void CorvaneMainShellState::sendTurnCommand(const QString &prompt, const qint64 turnTag)
{
    // A newer prompt took over while this one waited: its command goes instead.
    if (turnTag != m_turnTag)
        return;
    m_turnCommandSent = true;

    const PersonaPreset persona = personas.value(personaIndex);
    bool sent = false;
    std::optional<MultiLegPlan> legs;
    if (flightDeckAutoRoute && reconcilerId && !selectedLegIds.isEmpty())
        legs = planMultiLegRoute(selectedLegIds, *reconcilerId, kVerifiedHubModels().entries(), downloadedModels,
                                 modelsDirPath());
    if (legs)
    {
        m_turnMaySpool = true;
        sent = worker().generateVeskoMultiLeg(legs->legNames, legs->legPaths, std::clamp<qint64>(cpuThreads, 4, 16),
                                              odirectMode, legs->reconcilerName, legs->reconcilerPath,
                                              persona.systemPrompt, prompt, turnTag);
    }
    else
    {
        const ChatHistoryWindow window = buildChatHistoryWindow(persona.systemPrompt, messages);
        m_turnMaySpool = !streamTokens;
        sent = worker().generate(window.roles, window.contents, prompt, autoRoute, loadedModel.has_value(), false,
                                 availRamBytes < kEvictProxyBelowBytes, streamTokens, turnTag);
    }
    if (sent)
        return;

    // No worker could take the command, so no gen_done will ever end the turn.
    generating = false;
    stopLiveHeartbeat();
    statusBanner = u"Engine worker unavailable: the prompt was not sent."_s;
    if (lastTurnIsAssistant() && messages.last().text.isBlank())
        messages.last().text = generationStoppedText();
    requestUpdate();
    syncKeepActive();
    // A command-file prompt would otherwise wait for a reply that never comes.
    if (adbCommandId)
        m_parts->finishAdbCommand(u"error"_s, statusBanner);
}

bool CorvaneMainShellState::tryHandleOfflineAssistantPlugin(const QString &prompt) const
{
    // No offline assistant plugin ships: every prompt goes to the engine.
    Q_UNUSED(prompt);
    return false;
}

void CorvaneMainShellState::stopGeneration()
{
    stopRequested = true;
    m_parts->stopSpeech([] {});
    // Only the chat's own turn: an API turn that runs meanwhile goes on.
    worker().stopChatTurn(m_turnTag);
    stopLiveHeartbeat();
    generating = false;
    statusBanner.reset();
    if (lastTurnIsAssistant() && messages.last().text.isBlank())
        messages.last().text = generationStoppedText();
    requestUpdate();
    promptFocus->offerFocus();
}

void CorvaneMainShellState::speakTurnText(const QString &text)
{
    const QString spoken = m_parts->sanitizeForSpeech(text);
    if (!spoken.isEmpty())
        deviceChannel().invokeMethod(u"speakText"_s, QVariantMap{{u"text"_s, spoken}}, {});
}

void CorvaneMainShellState::readNotepadAloud()
{
    // Sent all the same: the host's speech program may know better.
    if (!SoundOutput::present(m_soundPlaces))
        emit noticeRequested(QString::fromUtf16(SoundOutput::missingNotice), kNoSoundNoticeMs);
    m_parts->readNotepadAloud();
}

void CorvaneMainShellState::stopSpeech()
{
    m_parts->stopSpeech([] {});
}

void CorvaneMainShellState::syncKeepActive(std::function<void()> done)
{
    const bool active = downloadingId.has_value() || generating || modelLoading || proxyLoading;
    QPointer<CorvaneMainShellState> alive(this);
    deviceChannel().invokeMethod(u"setKeepActive"_s, QVariantMap{{u"active"_s, active}},
                                 [alive, done = std::move(done)](const DeviceReply &) {
                                     // Keep-awake is best effort: any reply will do.
                                     if (alive && done)
                                         done();
                                 });
}

void CorvaneMainShellState::scrollToBottom()
{
    if (transcriptScroll)
        transcriptScroll->scrollToBottom();
}

bool CorvaneMainShellState::lastTurnIsAssistant() const
{
    return !messages.isEmpty() && messages.last().role == u"assistant"_s;
}
