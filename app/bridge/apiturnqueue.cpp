#include "apiturnqueue.h"

#include <QDateTime>
#include <QTimer>

#include "bridgetexts.h"
#include "shell/state/corvanemainshellstate.h"
#include "worker/workerprotocol.h"

namespace
{
    // The engine picks the count: it fits it to the model and to the
    // processors the rest of the machine leaves free. A fixed count of at
    // least 4 made small models crawl beside other work.
    constexpr qint64 AutomaticThreads = 0;

    QVariantMap errorResult(const QString &error)
    {
        return {{WorkerKey::ErrorText, error}};
    }

    void deliver(const std::shared_ptr<QPromise<QVariantMap>> &promise, const QVariantMap &result)
    {
        if (promise->future().isFinished())
            return;
        promise->addResult(result);
        promise->finish();
    }
}

ApiTurnQueue::ApiTurnQueue(CorvaneMainShellState &state, const Limits limits, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_limits(limits)
    , m_timeout(new QTimer(this))
    , m_clientWatch(new QTimer(this))
{
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] {
        if (m_currentRequestId.isEmpty())
            return;
        // Only this turn is stopped, also while it still waits in the worker
        // behind a chat turn; its late `openai_result` finds no pending entry.
        m_state.pendingApiTurns.remove(m_currentRequestId);
        m_state.worker().stopApiTurn(m_currentRequestId);
        finishTurn(errorResult(BridgeTexts::TimedOut));
    });
    m_clientWatch->setInterval(m_limits.clientWatchMs);
    connect(m_clientWatch, &QTimer::timeout, this, [this] {
        if (m_currentRequestId.isEmpty() || !m_current || !m_current->request.clientGone
            || !m_current->request.clientGone())
            return;
        // Nobody waits for the answer: the engine's time goes to the next turn.
        m_state.pendingApiTurns.remove(m_currentRequestId);
        m_state.worker().stopApiTurn(m_currentRequestId);
        finishTurn(errorResult(BridgeTexts::ClientLeft));
    });
    // The shell's own reply handler may complete pending entries as well;
    // whichever comes first wins, the other finds the entry gone.
    connect(&m_state.worker(), &IWorkerController::workerEvent, this, &ApiTurnQueue::onWorkerEvent);
}

ApiTurnQueue::~ApiTurnQueue()
{
    // Clients of turns that never finished get an answer rather than a dangling wait.
    for (Job &job : m_waiting)
        deliver(job.result, errorResult(BridgeTexts::BridgeStopped));
    if (m_current)
        deliver(m_current->result, errorResult(BridgeTexts::BridgeStopped));
}

bool ApiTurnQueue::canAccept() const
{
    return int(m_waiting.size()) < m_limits.maxWaitingTurns;
}

QFuture<QVariantMap> ApiTurnQueue::runSerializedOpenAiTurn(ApiTurnRequest request)
{
    auto result = std::make_shared<QPromise<QVariantMap>>();
    result->start();
    QFuture<QVariantMap> future = result->future();
    if (!canAccept())
    {
        deliver(result, errorResult(BridgeTexts::QueueFull));
        return future;
    }
    m_waiting.push_back({std::move(request), std::move(result)});
    if (!m_current)
        QTimer::singleShot(0, this, &ApiTurnQueue::startNextTurn);
    return future;
}

void ApiTurnQueue::startNextTurn()
{
    if (m_current || m_waiting.empty())
        return;
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    giveWay(0);
}

void ApiTurnQueue::giveWay(const int stepsTaken)
{
    // After the last step the turn goes anyway: the worker then runs it after
    // the shell's own command.
    if ((m_state.generating || m_state.modelLoading) && (stepsTaken < m_limits.giveWaySteps))
    {
        QTimer::singleShot(m_limits.giveWayStepMs, this, [this, stepsTaken] { giveWay(stepsTaken + 1); });
        return;
    }
    sendTurn();
}

void ApiTurnQueue::sendTurn()
{
    const ApiTurnRequest &request = m_current->request;
    if (request.clientGone && request.clientGone())
        return finishTurn(errorResult(BridgeTexts::ClientLeft));

    ++m_state.apiTurnCounter;
    const QString requestId = QStringLiteral("api_%1_%2").arg(m_state.apiTurnCounter).arg(QDateTime::currentMSecsSinceEpoch());
    auto pending = std::make_shared<QPromise<QVariantMap>>();
    pending->start();
    m_state.pendingApiTurns.insert(requestId, pending);
    m_currentRequestId = requestId;
    const quint64 serial = ++m_turnSerial;

    pending->future().then(this, [this, serial](const QFuture<QVariantMap> &done) {
        if ((serial != m_turnSerial) || m_currentRequestId.isEmpty())
            return;
        finishTurn((done.resultCount() > 0) ? done.result() : errorResult(BridgeTexts::WorkerNotStarted));
    });

    const bool sent = m_state.worker().runOpenAiComplete(request.roles, request.contents, requestId, request.model,
                                                         request.temperature, request.maxTokens, AutomaticThreads,
                                                         m_state.modelsDirPath());
    if (!sent)
    {
        m_state.pendingApiTurns.remove(requestId);
        return finishTurn(errorResult(BridgeTexts::WorkerNotStarted));
    }
    // The limit counts from the hand-over, not from the wait before it.
    m_timeout->start(m_limits.turnTimeoutMs);
    m_clientWatch->start();
}

void ApiTurnQueue::finishTurn(const QVariantMap &result)
{
    m_timeout->stop();
    m_clientWatch->stop();
    m_currentRequestId.clear();
    ++m_turnSerial;
    if (m_current)
        deliver(m_current->result, result);
    m_current.reset();
    QTimer::singleShot(0, this, &ApiTurnQueue::startNextTurn);
}

void ApiTurnQueue::onWorkerEvent(const QVariantMap &message)
{
    const QString type = message.value(WorkerReply::Field).toString();
    const QString requestId = message.value(WorkerKey::RequestId).toString();
    if (requestId.isEmpty())
        return;
    if (type == WorkerReply::OpenAiResult)
        completePending(requestId, message);
    else if (type == WorkerReply::Error)
        // The engine library cannot be bound: fail now, not at the limit.
    {
        const QString text = message.value(WorkerKey::Message).toString();
        completePending(requestId, errorResult(text.isEmpty() ? QString(BridgeTexts::EngineUnavailable) : text));
    }
}

void ApiTurnQueue::completePending(const QString &requestId, const QVariantMap &result)
{
    const auto pending = m_state.pendingApiTurns.take(requestId);
    if (!pending)
        return;
    // The turn has its answer: the limit must not fire before it is handed on.
    if (requestId == m_currentRequestId)
    {
        m_timeout->stop();
        m_clientWatch->stop();
    }
    deliver(pending, result);
}
