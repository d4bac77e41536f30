#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include "shell/records/chatturnitem.h"

class CorvaneMainShellState;

// Keeps the chat across restarts: saves the transcript (and the telemetry
// report when asked) to the sandbox folder, and reads it back into an empty
// transcript. File work runs on one background thread, so the saves every
// 96 tokens never stall the UI; the UI thread only takes a snapshot.
//
// Saves are single-flight: while one is written, a newer request waits as the
// one pending save (the newest document replaces an older pending one), so
// the file always ends holding the latest document, whole. A failed save
// (a full disk) leaves the previous file in place; it is recorded and shown
// on the banner once, until a save succeeds again.
//
// The restore at start first removes temporary files that a killed save of
// this store left beside its files (only those, and only old ones). It reads
// the file on the file thread and decodes it on a thread of its own, so
// saves are not held up by a long file; closing stops a decode at once.
//
// A session file the restore refuses (a link, not a regular file, too large,
// not a session) is moved aside under a name beside it and recorded, so the
// next save never overwrites an earlier transcript.
// Called on the decode thread before every restore's decode, with the flag
// closing sets; an empty function removes it. For tests that hold a restore
// half-way to see what goes on meanwhile.
void setSessionDecodeSeam(std::function<void(const std::atomic<bool> &stop)> seam);

class ChatSessionStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatSessionStore)

public:
    explicit ChatSessionStore(CorvaneMainShellState &state, QObject *parent = nullptr);
    // Waits for the running save and writes the pending one: closing the
    // window right after a turn still keeps it.
    ~ChatSessionStore() override;

    void persistChatSession(bool alsoWriteReport);
    // `done` runs on the UI thread once the restore has finished (at once
    // when it has nothing to do).
    void restoreChatSession(std::function<void()> done);

    // A save is being written or waits to be.
    bool isSaving() const { return m_inFlight || m_pending.has_value(); }

    // The session file as the restore found it.
    struct SessionRead
    {
        QList<ChatTurnItem> turns;
        QString refusal;               // why the file was not restored; empty when it was read
        std::optional<QString> keptAs; // where a refused file now is
    };

private:
    struct SaveJob
    {
        QString sessionPath;
        QList<ChatTurnItem> messages;
        qint64 savedAtMs = 0;
        std::optional<QString> reportPath;
        QString reportText;
    };

    struct SaveFailure
    {
        QString file;
        QString error;
    };

    void start(SaveJob job);
    void onSaveFinished(const std::optional<SaveFailure> &failure);
    std::optional<SaveFailure> write(const SaveJob &job);
    // Hands the restore's outcome to the UI thread (dropped once the store is gone).
    static void finishRestore(QPointer<ChatSessionStore> self, const QString &path, SessionRead read,
                              const std::function<void()> &finish);

    CorvaneMainShellState &m_state;
    QThreadPool m_files; // one thread: saves, the restore's file work and cleanup never overlap
    QThreadPool m_decoding; // one thread: the restore's decode, while saves go on
    std::atomic<bool> m_stopRestore = false; // set at close: a decode still running stops
    bool m_inFlight = false;
    std::optional<SaveJob> m_pending;
    // The banner of the failure shown last; empty while saves succeed.
    QString m_failureBanner;
    // Set on the file thread when a refused session file could not be moved
    // aside: saves then leave it alone rather than overwrite it.
    std::atomic<bool> m_refusedFileHeld = false;
};
