#include "shell/session/chatsessionstore.h"

#include <memory>
#include <mutex>

#include <QDateTime>
#include <QPointer>

#include "common/atomicfile.h"
#include "common/datafilerefusal.h"
#include "common/diagnosticslog.h"
#include "common/regularfile.h"
#include "shell/report/livechatreport.h"
#include "shell/session/chatsessiondocument.h"
#include "shell/session/sessiontexts.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    bool hasSandbox(const CorvaneMainShellState &state)
    {
        return state.sandboxDir && !state.sandboxDir->isEmpty();
    }

    using SessionRead = ChatSessionStore::SessionRead;

    std::mutex &decodeSeamLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::function<void(const std::atomic<bool> &)> &decodeSeam()
    {
        static std::function<void(const std::atomic<bool> &)> seam;
        return seam;
    }

    void runDecodeSeam(const std::atomic<bool> &stop)
    {
        std::function<void(const std::atomic<bool> &)> seam;
        {
            const std::lock_guard lock(decodeSeamLock());
            seam = decodeSeam();
        }
        if (seam)
            seam(stop);
    }

    QString refusedTag()
    {
        return QStringLiteral("refused-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    }

    // A link is refused (the restore would read, and the next save replace,
    // a file outside the folder); so is anything but a regular file, a file
    // above the cap and one that does not decode. A refused file is moved
    // aside, never overwritten: the earlier transcript stays on the disk.
    // Runs on the file thread: no save of this run is half-written now.
    RegularFileRead readSessionBytes(const QString &path, SessionRead &read)
    {
        // A file of the cap's size is refused too.
        RegularFileRead file = readRegularFile(path, kMaxChatSessionFileBytes - 1, LinkRule::Refuse);
        if (!file.isRead() && !file.isMissing())
        {
            read.refusal = file.reason;
            read.keptAs = moveAside(path, refusedTag());
        }
        return file;
    }

    // Saves run while a long file is decoded, so by the time it is refused
    // one may have replaced it: the refused text is then written aside from
    // the bytes that were read. Runs on the file thread.
    std::optional<QString> keepRefusedText(const QString &path, const QByteArray &bytes)
    {
        const RegularFileRead now = readRegularFile(path, kMaxChatSessionFileBytes - 1, LinkRule::Refuse);
        if (now.isRead() && now.bytes == bytes)
            return moveAside(path, refusedTag());
        const QString base = path + u'.' + refusedTag();
        for (int attempt = 1; attempt <= 100; ++attempt)
        {
            const QString to = attempt == 1 ? base : base + QStringLiteral("-%1").arg(attempt);
            if (inspectPath(to))
                continue;
            return writeFileAtomically(to, bytes) ? std::optional<QString>(to) : std::nullopt;
        }
        return std::nullopt;
    }
}

void setSessionDecodeSeam(std::function<void(const std::atomic<bool> &stop)> seam)
{
    const std::lock_guard lock(decodeSeamLock());
    decodeSeam() = std::move(seam);
}

ChatSessionStore::ChatSessionStore(CorvaneMainShellState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    m_files.setMaxThreadCount(1);
    m_decoding.setMaxThreadCount(1);
}

ChatSessionStore::~ChatSessionStore()
{
    // A restore still decoding stops at once: closing never waits for it.
    m_stopRestore = true;
    // A file job may hand the decode on, and the decode a file job back.
    m_files.waitForDone();
    m_decoding.waitForDone();
    m_files.waitForDone();
    if (m_pending)
        write(*m_pending);
}

void ChatSessionStore::persistChatSession(bool alsoWriteReport)
{
    if (!hasSandbox(m_state))
        return;
    SaveJob job;
    job.sessionPath = chatSessionFilePath(*m_state.sandboxDir);
    job.messages = m_state.messages; // shared until the UI changes a turn
    job.savedAtMs = QDateTime::currentMSecsSinceEpoch();
    // An empty transcript leaves the last report as it was.
    if (alsoWriteReport && !m_state.messages.isEmpty())
    {
        job.reportPath = latestReportFilePath(*m_state.sandboxDir);
        job.reportText = buildLiveChatReportString(m_state);
    }

    if (!m_inFlight)
        return start(std::move(job));
    // A report asked for by the replaced request is still written.
    if (!job.reportPath && m_pending && m_pending->reportPath)
    {
        job.reportPath = m_pending->reportPath;
        job.reportText = m_pending->reportText;
    }
    m_pending = std::move(job);
}

void ChatSessionStore::start(SaveJob job)
{
    m_inFlight = true;
    QPointer<ChatSessionStore> self(this);
    m_files.start([this, self, job = std::move(job)] {
        const std::optional<SaveFailure> failure = write(job);
        // Queued to the UI thread; dropped when the store is gone.
        QMetaObject::invokeMethod(self, [self, failure] {
            if (self)
                self->onSaveFinished(failure);
        }, Qt::QueuedConnection);
    });
}

void ChatSessionStore::onSaveFinished(const std::optional<SaveFailure> &failure)
{
    m_inFlight = false;
    if (failure && m_failureBanner.isEmpty())
    {
        logCorvaneDiagnostic(QString::fromLatin1(SessionTexts::kSaveFailedEvent),
                             {{"file", failure->file.toStdString()}, {"error", failure->error.toStdString()}},
                             m_state.sandboxDir);
        m_failureBanner = SessionTexts::saveFailedBanner(failure->file, failure->error);
        m_state.statusBanner = m_failureBanner;
        m_state.requestUpdate();
    }
    else if (!failure && !m_failureBanner.isEmpty())
    {
        // Saved again: the warning goes, unless something else took the banner.
        if (m_state.statusBanner == m_failureBanner)
        {
            m_state.statusBanner.reset();
            m_state.requestUpdate();
        }
        m_failureBanner.clear();
    }
    if (!m_pending)
        return;
    SaveJob next = std::move(*m_pending);
    m_pending.reset();
    start(std::move(next));
}

std::optional<ChatSessionStore::SaveFailure> ChatSessionStore::write(const SaveJob &job)
{
    // A refused file that could not be moved aside is kept as it is.
    if (m_refusedFileHeld.load())
        return std::nullopt;
    const std::optional<QByteArray> session = encodeChatSession(job.messages, job.savedAtMs);
    if (!session)
        return SaveFailure{job.sessionPath, QStringLiteral("the chat could not be encoded")};
    QString error;
    if (!writeFileAtomically(job.sessionPath, *session, &error))
        return SaveFailure{job.sessionPath, error};
    if (job.reportPath && !writeFileAtomically(*job.reportPath, job.reportText.toUtf8(), &error))
        return SaveFailure{*job.reportPath, error};
    return std::nullopt;
}

void ChatSessionStore::restoreChatSession(std::function<void()> done)
{
    const auto finish = [done] {
        if (done)
            done();
    };
    if (!m_state.messages.isEmpty() || !hasSandbox(m_state))
        return finish();

    const QString path = chatSessionFilePath(*m_state.sandboxDir);
    const QString reportPath = latestReportFilePath(*m_state.sandboxDir);
    QPointer<ChatSessionStore> self(this);
    m_files.start([this, self, path, reportPath, finish] {
        // What a save killed half-way left; a save in flight (of another
        // window) holds its file's lock and is left alone.
        for (const QString &file : {path, reportPath})
            removeStaleTemporaries(file);
        auto read = std::make_shared<SessionRead>();
        RegularFileRead file = readSessionBytes(path, *read);
        if (!read->refusal.isEmpty() && !read->keptAs)
            m_refusedFileHeld = true;
        if (!file.isRead())
            return finishRestore(self, path, std::move(*read), finish);
        // Decoded on a thread of its own: saves go on meanwhile.
        m_decoding.start([this, self, path, bytes = std::move(file.bytes), read, finish] {
            runDecodeSeam(m_stopRestore);
            if (m_stopRestore)
                return;
            ChatSessionDecode decode = decodeChatSessionChecked(bytes, &m_stopRestore);
            if (decode.cancelled)
                return;
            if (decode.error.isEmpty() || QString::fromUtf8(bytes).trimmed().isEmpty())
            {
                read->turns = std::move(decode.turns);
                return finishRestore(self, path, std::move(*read), finish);
            }
            read->refusal = decode.error;
            m_files.start([this, self, path, bytes, read, finish] {
                read->keptAs = keepRefusedText(path, bytes);
                if (!read->keptAs)
                    m_refusedFileHeld = true;
                finishRestore(self, path, std::move(*read), finish);
            });
        });
    });
}

void ChatSessionStore::finishRestore(QPointer<ChatSessionStore> self, const QString &path, SessionRead read,
                                     const std::function<void()> &finish)
{
    QMetaObject::invokeMethod(self, [self, path, read = std::move(read), finish] {
            if (!self)
                return;
            CorvaneMainShellState &state = self->m_state;
            if (!read.refusal.isEmpty())
                logRefusedDataFile(path,
                                   read.keptAs ? read.refusal
                                               : read.refusal + QStringLiteral("; it could not be moved aside, so "
                                                                               "the chat is not saved over it"),
                                   state.sandboxDir, read.keptAs);
            // The user may have started a chat while the file was read.
            if (!read.turns.isEmpty() && state.isShown() && state.messages.isEmpty())
            {
                state.messages = read.turns;
                state.requestUpdate();
                state.scrollToBottom();
            }
            finish();
    }, Qt::QueuedConnection);
}
