/*
 * Sends each answer to the host's notepad and, once the host has replied, starts a one-shot timer
 * that asks the host to read it aloud. The status line, note counter and pending timer live in the
 * shell state, so at most one read is pending there. Writing, scheduling and stopping each cancel
 * the pending read first.
 */
#include "shell/notepad/notepadspeech.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include "shell/channels/idevicechannel.h"
#include "shell/notepad/notepadtexts.h"
#include "shell/speech/speechsanitizer.h"
#include "shell/state/corvanemainshellstate.h"

using namespace Qt::Literals::StringLiterals;

NotepadSpeech::NotepadSpeech(CorvaneMainShellState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
}

// The timer is a child of the shell state, so it is deleted here rather than left to pile up until
// the state goes; the null pointer means no read is pending.
void NotepadSpeech::cancelPendingRead()
{
    if (!m_state.notepadTimer)
        return;
    m_state.notepadTimer->stop();
    m_state.notepadTimer->deleteLater();
    m_state.notepadTimer = nullptr;
}

void NotepadSpeech::noteTakerWriteToNotepad(const QString &answer, std::function<void()> done)
{
    cancelPendingRead();
    const QString spoken = sanitizeForSpeech(answer);
    // An answer with nothing to speak still cancels the previous note's read, but leaves the
    // counter and status alone.
    if (spoken.isEmpty())
    {
        if (done)
            done();
        return;
    }
    if (m_state.isShown())
    {
        m_state.notepadSpoken = spoken;
        ++m_state.noteCounter;
        m_state.notepadStatus = NotepadTexts::written(m_state.noteCounter, m_state.voiceOn);
        m_state.requestUpdate();
    }

    // The reply may come after this object is gone; then neither the read nor `done` runs.
    QPointer<NotepadSpeech> self(this);
    const QVariantMap arguments{{u"rawText"_s, answer}, {u"spokenText"_s, spoken}};
    m_state.deviceChannel().invokeMethod(u"writeNotepad"_s, arguments,
                                         [self, done = std::move(done)](const DeviceReply &) {
                                             if (!self)
                                                 return;
                                             // The voice switch is read at reply time. Scheduling
                                             // before `done` lets a `done` that stops speech
                                             // cancel this read too.
                                             if (self->m_state.voiceOn)
                                                 self->scheduleRead();
                                             if (done)
                                                 done();
                                         });
}

void NotepadSpeech::scheduleRead()
{
    cancelPendingRead();
    const qint64 note = m_state.noteCounter;
    auto *timer = new QTimer(&m_state);
    timer->setSingleShot(true);
    timer->setInterval(kReadAloudDelayMs);
    m_state.notepadTimer = timer;
    connect(timer, &QTimer::timeout, this, [this, timer, note] {
        // Clears the pointer only if it still names this timer, so a successor stays cancellable.
        if (m_state.notepadTimer == timer)
            m_state.notepadTimer = nullptr;
        timer->deleteLater();
        // Only the newest note is read, and never over a running turn.
        if (m_state.isShown() && !m_state.generating && m_state.voiceOn && m_state.noteCounter == note)
            readNotepadAloud();
    });
    timer->start();
}

void NotepadSpeech::readNotepadAloud()
{
    if (m_state.notepadSpoken.isEmpty())
        return;
    if (m_state.isShown())
    {
        m_state.notepadStatus = NotepadTexts::reading(m_state.noteCounter);
        m_state.requestUpdate();
    }
    m_state.deviceChannel().invokeMethod(u"readNotepad"_s, QVariant(), {});
}

void NotepadSpeech::stopSpeech(std::function<void()> done)
{
    // Cancelled before the host is told to stop, so the timer cannot start a new read afterwards.
    cancelPendingRead();
    if (m_state.isShown() && m_state.noteCounter > 0)
    {
        m_state.notepadStatus = NotepadTexts::stopped(m_state.noteCounter);
        m_state.requestUpdate();
    }
    QPointer<NotepadSpeech> self(this);
    m_state.deviceChannel().invokeMethod(u"stopTts"_s, QVariant(), [self, done = std::move(done)](const DeviceReply &) {
        if (self && done)
            done();
    });
}
