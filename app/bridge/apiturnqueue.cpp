#include "apiturnqueue.h"

#include <algorithm>
#include <chrono>
#include <vector>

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

    // What a held turn costs beyond its own bytes: the connection's socket
    // buffers on both sides of the gate, the responder and the job.
    constexpr qint64 TurnShareBytes = 16 * 1024;
    // Turns timed for the median of how long one takes.
    constexpr std::size_t TimedTurns = 16;

    qint64 textBytes(const QStringList &texts)
    {
        qint64 bytes = 0;
        for (const QString &text : texts)
            bytes += text.size() * qint64(sizeof(QChar));
        return bytes;
    }

    qint64 median(std::vector<qint64> values)
    {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return (n % 2 == 1) ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    // The engine's own time for an answered turn, which leaves out a model
    // load; -1 when the answer does not say.
    qint64 engineMs(const QVariantMap &result)
    {
        bool ok = false;
        const double seconds = result.value(WorkerKey::EngineSec).toDouble(&ok);
        return (ok && (seconds > 0.0) && (seconds < 1e7)) ? qint64(seconds * 1000.0) : -1;
    }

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
    connect(m_clientWatch, &QTimer::timeout, this, &ApiTurnQueue::watchClients);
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

qint64 ApiTurnQueue::heldBytes(const ApiTurnRequest &request)
{
    return TurnShareBytes + request.bodyBytes + textBytes(request.roles) + textBytes(request.contents)
        + textBytes({request.model});
}

qint64 ApiTurnQueue::heldBytesOfBody(const qint64 bodyBytes)
{
    return TurnShareBytes + bodyBytes;
}

bool ApiTurnQueue::canAccept(const ApiTurnRequest &request)
{
    return canHold(heldBytes(request));
}

bool ApiTurnQueue::canHold(const qint64 bytes, const qint64 besideBytes)
{
    letDepartedGo();
    const bool alone = !m_current && m_waiting.empty() && (besideBytes == 0);
    return alone || (m_heldBytes + besideBytes + bytes <= m_limits.maxHeldBytes);
}

QFuture<QVariantMap> ApiTurnQueue::runSerializedOpenAiTurn(ApiTurnRequest request)
{
    auto result = std::make_shared<QPromise<QVariantMap>>();
    result->start();
    QFuture<QVariantMap> future = result->future();
    if (!canAccept(request))
    {
        deliver(result, errorResult(BridgeTexts::QueueFull));
        return future;
    }
    const qint64 bytes = heldBytes(request);
    m_heldBytes += bytes;
    m_waiting.push_back({std::move(request), std::move(result), bytes});
    if (!m_clientWatch->isActive())
        m_clientWatch->start();
    if (!m_current)
        QTimer::singleShot(0, this, &ApiTurnQueue::startNextTurn);
    return future;
}

int ApiTurnQueue::retryAfterSeconds(const qint64 arrivingBytes) const
{
    qint64 ms = (arrivingBytes > 0) ? expectedTurnMs(arrivingBytes) : 0;
    for (const Job &job : m_waiting)
        ms += expectedTurnMs(job.bytes);
    if (m_current)
    {
        // A turn still giving way has not begun to run.
        const qint64 ran = m_currentSent ? now() - m_currentSentMs : 0;
        ms += std::max<qint64>(expectedTurnMs(m_current->bytes) - ran, 0);
    }
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}

qint64 ApiTurnQueue::now() const
{
    if (m_limits.clock)
        return m_limits.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 ApiTurnQueue::expectedTurnMs(const qint64 bytes) const
{
    qint64 typicalMs = m_limits.assumedTurnMs;
    qint64 typicalBytes = m_limits.assumedTurnBytes;
    if (!m_timed.empty())
    {
        std::vector<qint64> ms;
        std::vector<qint64> sizes;
        for (const Timed &timed : m_timed)
        {
            ms.push_back(timed.ms);
            sizes.push_back(timed.bytes);
        }
        typicalMs = median(ms);
        typicalBytes = median(sizes);
    }
    // Small turns take about the typical time (the answer's tokens); a turn
    // holding more takes longer with its prompt.
    if ((typicalBytes <= 0) || (bytes <= typicalBytes))
        return typicalMs;
    const double scale = std::min(double(bytes) / double(typicalBytes), double(m_limits.mostTypicalTurnsPerTurn));
    return qint64(double(typicalMs) * scale);
}

void ApiTurnQueue::watchClients()
{
    letDepartedGo();
    if (!m_current && m_waiting.empty())
        m_clientWatch->stop();
}

void ApiTurnQueue::letDepartedGo()
{
    // Their clients read no answer: they leave their places now, not when
    // they would have reached the front.
    const auto gone = [](const Job &job) { return job.request.clientGone && job.request.clientGone(); };
    for (auto it = m_waiting.begin(); it != m_waiting.end();)
    {
        if (!gone(*it))
        {
            ++it;
            continue;
        }
        m_heldBytes -= it->bytes;
        deliver(it->result, errorResult(BridgeTexts::ClientLeft));
        it = m_waiting.erase(it);
    }
    if (m_current && gone(*m_current))
    {
        // Nobody waits for the answer: the engine's time goes to the next turn.
        // (Once its answer is in, there is nothing left to stop.)
        if (!m_currentRequestId.isEmpty() && (m_state.pendingApiTurns.remove(m_currentRequestId) > 0))
            m_state.worker().stopApiTurn(m_currentRequestId);
        finishTurn(errorResult(BridgeTexts::ClientLeft));
    }
}

void ApiTurnQueue::startNextTurn()
{
    if (m_current || m_waiting.empty())
        return;
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_currentSent = false;
    giveWay(0, m_turnSerial);
}

void ApiTurnQueue::giveWay(const int stepsTaken, const quint64 serial)
{
    if (serial != m_turnSerial)
        return; // that turn ended meanwhile (its client left)
    // After the last step the turn goes anyway: the worker then runs it after
    // the shell's own command.
    if ((m_state.generating || m_state.modelLoading) && (stepsTaken < m_limits.giveWaySteps))
    {
        QTimer::singleShot(m_limits.giveWayStepMs, this, [this, stepsTaken, serial] { giveWay(stepsTaken + 1, serial); });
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
    m_currentSent = true;
    m_currentSentMs = now();
    m_timeout->start(m_limits.turnTimeoutMs);
}

void ApiTurnQueue::finishTurn(const QVariantMap &result)
{
    m_timeout->stop();
    m_currentRequestId.clear();
    ++m_turnSerial;
    if (m_current)
    {
        // Only turns the worker answered tell how long the next ones take:
        // by the engine's own time when the answer gives it (a model load is
        // not a turn's time), else from the hand-over.
        if (m_currentSent && (result.value(WorkerReply::Field).toString() == WorkerReply::OpenAiResult))
        {
            const qint64 engine = engineMs(result);
            m_timed.push_back({(engine >= 0) ? engine : now() - m_currentSentMs, m_current->bytes});
            if (m_timed.size() > TimedTurns)
                m_timed.pop_front();
        }
        m_heldBytes -= m_current->bytes;
        deliver(m_current->result, result);
    }
    m_current.reset();
    m_currentSent = false;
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
        m_timeout->stop();
    deliver(pending, result);
}
