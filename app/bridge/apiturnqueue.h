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
    // The request's body, which the server holds while the turn waits.
    qint64 bodyBytes = 0;
};

// Runs the bridge's completions through the one engine worker, one at a time
// and behind the chat: each waits for the turn before it, gives way while the
// shell generates or loads a model, is sent as `openai_complete` under a fresh
// request identifier, and ends with the worker's `openai_result`, the worker's
// `error` for that identifier (the engine library cannot be bound), the time
// limit, or its client leaving (that turn, and only that one, is then
// stopped). Turns look for models in the shell's models folder, the one the
// bridge lists. The result map is the whole
// `openai_result` reply or a map holding only `error`.
//
// The queue is bounded by the memory its turns hold, not by their number, so
// that bursts of small requests all get their turn; a turn whose client has
// gone leaves it at once, whether it waits or runs. UI thread only.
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
        // Memory the held turns (the running one and those waiting) may take,
        // each its heldBytes(); a turn that does not fit is refused, unless no
        // other is held. 64 MiB: thousands of ordinary requests, a few of the
        // largest bodies the bridge takes.
        qint64 maxHeldBytes = 64 * 1024 * 1024;
        // How often the queue looks whether the clients of its turns are still there.
        int clientWatchMs = 50;
        // What a turn of up to assumedTurnBytes is taken to last before any
        // has been timed; a larger one, in proportion.
        int assumedTurnMs = 2000;
        qint64 assumedTurnBytes = 64 * 1024;
        // A larger turn takes longer, but no more than this many typical
        // ones: the engine cuts a prompt to its context, so a huge body costs
        // a full context's prefill, not time in proportion to its bytes.
        int mostTypicalTurnsPerTurn = 8;
        // Milliseconds on a steady clock; tests give their own.
        std::function<qint64()> clock;
    };

    // What a turn holds while it waits: its body, its texts and a share for
    // its connection and responder.
    static qint64 heldBytes(const ApiTurnRequest &request);
    // The least a request with a body of `bodyBytes` holds, known before the
    // body is parsed.
    static qint64 heldBytesOfBody(qint64 bodyBytes);

    ApiTurnQueue(CorvaneMainShellState &state, Limits limits, QObject *parent = nullptr);
    ~ApiTurnQueue() override;

    // Whether `request` fits beside the turns held now; turns whose clients
    // have gone are let go first, so they never count.
    bool canAccept(const ApiTurnRequest &request);
    // Whether a turn holding `bytes` fits beside the turns held now (and
    // `besideBytes` that other requests still being read will hold).
    bool canHold(qint64 bytes, qint64 besideBytes = 0);
    // Returns at once; the future gets exactly one result map. Callers check
    // canAccept() first; a turn offered to a full queue fails with an error map.
    QFuture<QVariantMap> runSerializedOpenAiTurn(ApiTurnRequest request);

    // How long the turns held now will take to run, in whole seconds (at
    // least 1): what a refused client is told to wait. Each is taken to last
    // as long as the last turns timed did (their median), longer in
    // proportion when it holds more than they did (their median size); the
    // running one less the time it has run since it was handed over; and
    // `arrivingBytes` of bodies still being read, as one turn holding them.
    int retryAfterSeconds(qint64 arrivingBytes = 0) const;

    int waitingTurns() const { return int(m_waiting.size()); }
    qint64 bytesHeld() const { return m_heldBytes; }

private:
    struct Job
    {
        ApiTurnRequest request;
        std::shared_ptr<QPromise<QVariantMap>> result;
        qint64 bytes = 0;
    };

    void startNextTurn();
    void giveWay(int stepsTaken, quint64 serial);
    void sendTurn();
    void finishTurn(const QVariantMap &result);
    void watchClients();
    void letDepartedGo();
    void onWorkerEvent(const QVariantMap &message);
    void completePending(const QString &requestId, const QVariantMap &result);
    qint64 now() const;
    // How long a turn holding `bytes` is taken to run.
    qint64 expectedTurnMs(qint64 bytes) const;

    CorvaneMainShellState &m_state;
    Limits m_limits;
    std::deque<Job> m_waiting;
    std::optional<Job> m_current;
    qint64 m_heldBytes = 0;
    QString m_currentRequestId;
    qint64 m_currentSentMs = 0; // when the running turn was handed to the worker
    bool m_currentSent = false;
    // The last turns the worker answered: the engine's time for each (never
    // a model load) and what it held.
    struct Timed
    {
        qint64 ms = 0;
        qint64 bytes = 0;
    };
    std::deque<Timed> m_timed;
    QTimer *m_timeout = nullptr;
    QTimer *m_clientWatch = nullptr;
    // Bumped when a turn is sent and when it ends, so that a late completion
    // or a give-way step of an ended turn cannot act on a later one.
    quint64 m_turnSerial = 0;
};
