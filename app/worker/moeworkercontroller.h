#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include "workerconfig.h"

class EngineWorker;
class QThread;
class QTimer;
class TurnStops;

// The UI thread's handle on the engine worker. It starts the worker with the
// first command that needs the engine, turns each engine operation into one
// command map with its fixed values, hands every reply on as workerEvent(),
// and stops a running engine call directly (the worker cannot read a message
// while it is inside one).
class MoeWorkerController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MoeWorkerController)

public:
    explicit MoeWorkerController(QObject *parent = nullptr);
    MoeWorkerController(WorkerConfig config, QObject *parent);
    ~MoeWorkerController() override;

    // Starts the worker unless one runs. False (with the reason) when the
    // worker cannot work: the C runtime's allocator did not bind.
    bool ensureStarted(QString *errorText = nullptr);
    bool isStarted() const;
    bool isDisposed() const;

    // Senders that start the worker. Each returns once the map is handed over
    // (false when no worker could be started or after dispose()).
    bool loadModel(const QString &path, qint64 odirectMode, const std::optional<QString> &autoProxyPath);
    bool loadProxy(const QString &path);
    // A turnTag above 0 is sent along and comes back in every reply of the turn.
    bool generate(const QStringList &roles, const QStringList &contents, const QString &userQuery, bool autoRoute,
                  bool modelLoaded, bool fromCameraMath, bool evictProxyAfterBurst, bool streamTokens,
                  qint64 turnTag = 0);
    bool generateVeskoMultiLeg(const QStringList &legNames, const QStringList &legPaths, qint64 nThreads,
                               qint64 odirectMode, const QString &reconcilerName, const QString &reconcilerPath,
                               const QString &systemPrompt, const QString &userQuery, qint64 turnTag = 0);
    // modelsFolder: where the API turn looks for models while none is loaded
    // (empty: the companion app's models folder).
    bool runOpenAiComplete(const QStringList &roles, const QStringList &contents, const QString &requestId,
                           const QString &requestedModel, double temperature, qint64 maxTokens, qint64 nThreads,
                           const QString &modelsFolder = QString());

    // Senders that never start a worker: dropped while none runs.
    void unloadModel();
    void unloadProxy();
    void flushCache();

    // Stops the chat turn sent with this tag, or the API turn with this request
    // identifier, and no other: a turn still waiting in the worker is answered
    // as stopped without running, a turn that ended is left alone. While the
    // turn runs, the engine's stop flag is raised from this thread (the worker
    // is inside an engine call) and raised again until the turn ends, so a
    // stop that came just before the engine began the turn still reaches it.
    // Never fails visibly, needs no worker and loads nothing.
    void stopChatTurn(qint64 turnTag);
    void stopApiTurn(const QString &requestId);

    // Stops the engine, ends the worker and closes the event stream; sends no
    // unload. A worker stuck inside an engine call is left to finish on its
    // own (a thread cannot be killed safely) and cleans itself up afterwards;
    // its late replies are dropped.
    void dispose();

    // The worker's thread while it runs (tests watch it end).
    QThread *workerThread() const;

signals:
    // Every reply map of the worker, in arrival order.
    void workerEvent(const QVariantMap &message);
    // The event stream is closed: no workerEvent follows.
    void eventsClosed();
    // Internal: carries one command to the worker's thread.
    void commandPosted(const QVariantMap &command, QPrivateSignal);

private:
    bool sendStarting(const QVariantMap &command);
    void sendIfStarted(const QVariantMap &command);
    void onWorkerReply(const QVariantMap &message);
    void stopTurn(const QString &turn);
    void repeatStops();
    // Sets the engine's stop flag, only through a library this process loaded
    // already: with no engine loaded there is nothing to stop.
    void raiseEngineStop();

    WorkerConfig m_config;
    QPointer<QThread> m_thread;
    EngineWorker *m_worker = nullptr;
    bool m_disposed = false;
    std::shared_ptr<TurnStops> m_stops;
    // Stopped turns that still ran at the last look.
    QStringList m_stopsToRepeat;
    QTimer *m_stopRepeat = nullptr;
};
