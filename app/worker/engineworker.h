#pragma once

#include <QObject>
#include <QVariantMap>

#include "enginebinder.h"
#include "modelmounter.h"
#include "nativeheap.h"
#include "turnstops.h"
#include "workerconfig.h"
#include "workerstate.h"

// The one background worker that talks to the engine library. It lives on its
// own thread and runs one command map at a time, to its end: every engine call
// blocks it, and commands sent meanwhile wait in arrival order. Replies leave
// through reply(), in the order they are made.
class EngineWorker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EngineWorker)

public:
    // heap must be valid (bound before the worker starts).
    EngineWorker(const WorkerConfig &config, NativeHeap heap, QObject *parent = nullptr);

    // For the commands' own code and for tests; worker thread only.
    const EngineBinder &binder() const;
    ModelMounter &mounter();
    const WorkerState &state() const;

public slots:
    void handleCommand(const QVariantMap &message);

signals:
    void reply(const QVariantMap &message);

private:
    void send(const QVariantMap &message);
    void dispatchBound(const QString &cmd, const QVariantMap &message);
    // The command's own final reply for an exception that escaped its body.
    void replyToFailure(const QString &cmd, const QVariantMap &message, const QString &what);
    // The turn a chat or API command runs (empty for the other commands).
    static QString turnOf(const QString &cmd, const QVariantMap &message);

    void runUnload();
    void runFlushCache();
    void runUnloadProxy();

    // Bodies of the engine commands; see commands/.
    void runLoadProxy(const QVariantMap &message);
    void runLoad(const QVariantMap &message);
    void runGenerate(const QVariantMap &message);
    void runGenerateVesko(const QVariantMap &message);
    void runOpenAiComplete(const QVariantMap &message);

    WorkerConfig m_config;
    // The running command's turnTag, copied into each of its replies.
    QVariant m_turnTag;
    std::shared_ptr<TurnStops> m_stops;
    // The running command's turn, as the stops name it.
    QString m_turn;
    NativeHeap m_heap;
    EngineBinder m_binder;
    WorkerState m_state;
    ModelMounter m_mounter;
};
