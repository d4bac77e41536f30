#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QVariantMap>

class CorvaneMainShellState;
class QTimer;

// One API completion as the bridge hands it to the queue.
struct ApiTurnRequest
{
    QStringList roles;
    QStringList contents;
    QString model;
    double temperature = 0.2;
    qint64 maxTokens = 2048;
    // Whether the client still waits; a turn whose client left is not sent.
    std::function<bool()> clientGone;
};

// Runs the bridge's completions through the one engine worker, one at a time
// and behind the chat: each waits for the turn before it, gives way while the
// shell generates or loads a model, is sent as `openai_complete` under a fresh
// request identifier, and ends with the worker's `openai_result`, the worker's
// `error` for that identifier (the engine library cannot be bound), the time
// limit, or its client leaving (that turn, and only that one, is then
// stopped). Turns look for models in the shell's models folder, the one the
// bridge lists. The result map is the whole
// `openai_result` reply or a map holding only `error`. UI thread only.
class ApiTurnQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiTurnQueue)

public:
    struct Limits
    {
        int giveWayStepMs = 50;
        int giveWaySteps = 1200;
        int turnTimeoutMs = 480'000;
        // Turns waiting behind the running one; more are refused at once.
        int maxWaitingTurns = 16;
        // How often a running turn looks whether its client is still there.
        int clientWatchMs = 50;
    };

    ApiTurnQueue(CorvaneMainShellState &state, Limits limits, QObject *parent = nullptr);
    ~ApiTurnQueue() override;

    // False when maxWaitingTurns are already waiting.
    bool canAccept() const;
    // Returns at once; the future gets exactly one result map. Callers check
    // canAccept() first; a turn offered to a full queue fails with an error map.
    QFuture<QVariantMap> runSerializedOpenAiTurn(ApiTurnRequest request);

    int waitingTurns() const { return int(m_waiting.size()); }

private:
    struct Job
    {
        ApiTurnRequest request;
        std::shared_ptr<QPromise<QVariantMap>> result;
    };

    void startNextTurn();
    void giveWay(int stepsTaken);
    void sendTurn();
    void finishTurn(const QVariantMap &result);
    void onWorkerEvent(const QVariantMap &message);
    void completePending(const QString &requestId, const QVariantMap &result);

    CorvaneMainShellState &m_state;
    Limits m_limits;
    std::deque<Job> m_waiting;
    std::optional<Job> m_current;
    QString m_currentRequestId;
    QTimer *m_timeout = nullptr;
    QTimer *m_clientWatch = nullptr;
    // Each sent turn gets a serial, so a late completion cannot end a later turn.
    quint64 m_turnSerial = 0;
};
