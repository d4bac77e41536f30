#pragma once

#include <functional>

#include <QObject>
#include <QString>

class CorvaneMainShellState;

// The UI's side of the notepad and read-aloud: every finished answer goes to
// the host's notepad as raw and speakable text, and, with the voice on, is
// read aloud 400 ms later unless a newer note, a new turn, the voice switch
// or a stop got there first. Host failures are swallowed.
class NotepadSpeech final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotepadSpeech)

public:
    static constexpr int kReadAloudDelayMs = 400;

    explicit NotepadSpeech(CorvaneMainShellState &state, QObject *parent = nullptr);

    // `done` runs once the host answered the notepad write (or at once when
    // the answer has nothing to speak).
    void noteTakerWriteToNotepad(const QString &answer, std::function<void()> done);
    void readNotepadAloud();
    // `done` runs once the host answered the stop.
    void stopSpeech(std::function<void()> done);

private:
    void cancelPendingRead();
    void scheduleRead();

    CorvaneMainShellState &m_state;
};
