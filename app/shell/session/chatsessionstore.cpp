#include "shell/session/chatsessionstore.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>

#include "common/atomicfile.h"
#include "shell/report/livechatreport.h"
#include "shell/session/chatsessiondocument.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    bool hasSandbox(const CorvaneMainShellState &state)
    {
        return state.sandboxDir && !state.sandboxDir->isEmpty();
    }

    QList<ChatTurnItem> readSession(const QString &path)
    {
        QFile file(path);
        if (!file.exists() || file.size() >= kMaxChatSessionFileBytes)
            return {};
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Read one byte past the cap, in case the file grew since size().
        const QByteArray bytes = file.read(kMaxChatSessionFileBytes);
        if (bytes.size() >= kMaxChatSessionFileBytes)
            return {};
        return decodeChatSession(bytes);
    }
}

ChatSessionStore::ChatSessionStore(CorvaneMainShellState &state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    m_files.setMaxThreadCount(1);
}

ChatSessionStore::~ChatSessionStore()
{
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
    m_files.start([self, job = std::move(job)] {
        write(job);
        // Queued to the UI thread; dropped when the store is gone.
        QMetaObject::invokeMethod(self, [self] {
            if (self)
                self->onSaveFinished();
        }, Qt::QueuedConnection);
    });
}

void ChatSessionStore::onSaveFinished()
{
    m_inFlight = false;
    if (!m_pending)
        return;
    SaveJob next = std::move(*m_pending);
    m_pending.reset();
    start(std::move(next));
}

void ChatSessionStore::write(const SaveJob &job)
{
    const std::optional<QByteArray> session = encodeChatSession(job.messages, job.savedAtMs);
    if (!session || !writeFileAtomically(job.sessionPath, *session))
        return;
    if (job.reportPath)
        writeFileAtomically(*job.reportPath, job.reportText.toUtf8());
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
    QPointer<ChatSessionStore> self(this);
    m_files.start([self, path, finish] {
        QList<ChatTurnItem> turns = readSession(path);
        QMetaObject::invokeMethod(self, [self, turns = std::move(turns), finish] {
            if (!self)
                return;
            CorvaneMainShellState &state = self->m_state;
            // The user may have started a chat while the file was read.
            if (!turns.isEmpty() && state.isShown() && state.messages.isEmpty())
            {
                state.messages = turns;
                state.requestUpdate();
                state.scrollToBottom();
            }
            finish();
        }, Qt::QueuedConnection);
    });
}
