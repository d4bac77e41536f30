/*
 * Runs on the UI thread and turns each engine operation into one command map, queued to a worker
 * object that lives on its own thread; replies return through a queued signal and go on to
 * listeners. Load and generate senders start the worker when needed, while the unload and flush
 * senders post only if one exists. Stops bypass the queue: they are noted in the TurnStops object
 * shared with the worker through the config, and the engine's stop export is called directly, then
 * repeated by a timer while the turn runs. dispose() ends all of this for good, so no command can
 * start a worker after it.
 */
#include "moeworkercontroller.h"

#include <utility>

#include <QThread>
#include <QTimer>

#include "engineworker.h"
#include "nativelibrary.h"
#include "turnstops.h"
#include "workerprotocol.h"

namespace
{
    // How often a stop is raised again while its turn still runs.
    constexpr int StopRepeatMs = 20;

    // A tag of 0 or less leaves the key out altogether, so an untagged turn sends no tag instead
    // of a tag of 0.
    QVariantMap withTurnTag(const qint64 turnTag, QVariantMap command)
    {
        if (turnTag > 0)
            command.insert(WorkerKey::TurnTag, turnTag);
        return command;
    }
}

MoeWorkerController::MoeWorkerController(QObject *parent)
    : MoeWorkerController(WorkerConfig::defaults(), parent)
{
}

MoeWorkerController::MoeWorkerController(WorkerConfig config, QObject *parent)
    : QObject(parent)
    , m_config {std::move(config)}
    , m_stopRepeat {new QTimer(this)}
{
    // The object has to exist before ensureStarted() copies the config into the worker, so that
    // both threads look at the same set of stops. A caller may pass in its own.
    if (!m_config.turnStops)
        m_config.turnStops = std::make_shared<TurnStops>();
    m_stops = m_config.turnStops;
    m_stopRepeat->setInterval(StopRepeatMs);
    connect(m_stopRepeat, &QTimer::timeout, this, &MoeWorkerController::repeatStops);
}

MoeWorkerController::~MoeWorkerController()
{
    // Does nothing if the owner disposed earlier. Otherwise it can block this thread for up to
    // disposeWaitMs.
    dispose();
}

bool MoeWorkerController::isStarted() const
{
    return m_worker != nullptr;
}

bool MoeWorkerController::isDisposed() const
{
    return m_disposed;
}

QThread *MoeWorkerController::workerThread() const
{
    return m_thread;
}

bool MoeWorkerController::ensureStarted(QString *errorText)
{
    if (m_disposed)
    {
        if (errorText)
            *errorText = QStringLiteral("the worker controller was disposed");
        return false;
    }
    if (m_worker)
        return true;

    // Bound here, before the thread exists, so a missing allocator fails the
    // sender instead of leaving a worker that cannot work.
    QString heapError;
    const NativeHeap heap = NativeHeap::bind(m_config.cRuntime, &heapError);
    if (!heap.isValid())
    {
        if (errorText)
            *errorText = QStringLiteral("C runtime allocator unavailable: ") + heapError;
        return false;
    }

    // Starting is synchronous, so two first calls cannot start two workers.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("EngineWorker"));
    auto *worker = new EngineWorker(m_config, heap);
    worker->moveToThread(thread);
    // The ending thread still handles deferred deletes after emitting finished, so the worker is
    // destroyed on its own thread and not on this one.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // Queued in both directions: commands wait in the worker thread's event queue and are handled
    // one after another in the order posted, and replies run on this object's thread.
    connect(this, &MoeWorkerController::commandPosted, worker, &EngineWorker::handleCommand, Qt::QueuedConnection);
    connect(worker, &EngineWorker::reply, this, &MoeWorkerController::onWorkerReply, Qt::QueuedConnection);
    thread->start();

    m_thread = thread;
    m_worker = worker;
    return true;
}

void MoeWorkerController::onWorkerReply(const QVariantMap &message)
{
    // Disconnecting does not recall calls that are already queued, so a reply posted just before
    // dispose() can still arrive here and has to be dropped.
    if (!m_disposed)
        emit workerEvent(message);
}

bool MoeWorkerController::sendStarting(const QVariantMap &command)
{
    // The reason for a failed start is not passed on; a caller that needs it calls ensureStarted()
    // with an error text first.
    if (!ensureStarted())
        return false;
    emit commandPosted(command, QPrivateSignal());
    return true;
}

void MoeWorkerController::sendIfStarted(const QVariantMap &command)
{
    if (m_worker && !m_disposed)
        emit commandPosted(command, QPrivateSignal());
}

bool MoeWorkerController::loadModel(const QString &path, const qint64 odirectMode, const std::optional<QString> &autoProxyPath)
{
    return sendStarting({
        {WorkerCmd::Field, QString(WorkerCmd::Load)},
        {WorkerKey::Path, path},
        {WorkerKey::NCtx, qint64(6144)},
        {WorkerKey::NThreads, qint64(8)},
        {WorkerKey::OdirectMode, odirectMode},
        {WorkerKey::HotCacheMb, qint64(0)},
        // Present even without a secondary model, then with no value.
        {WorkerKey::AutoProxyPath, autoProxyPath ? QVariant(*autoProxyPath) : QVariant()},
    });
}

bool MoeWorkerController::loadProxy(const QString &path)
{
    // The context is fixed at 768, an eighth of the 6144 that loadModel() asks for.
    return sendStarting({
        {WorkerCmd::Field, QString(WorkerCmd::LoadProxy)},
        {WorkerKey::Path, path},
        {WorkerKey::NCtx, qint64(768)},
        {WorkerKey::NThreads, qint64(8)},
    });
}

bool MoeWorkerController::generate(const QStringList &roles, const QStringList &contents, const QString &userQuery,
                                   const bool autoRoute, const bool modelLoaded, const bool fromCameraMath,
                                   const bool evictProxyAfterBurst, const bool streamTokens, const qint64 turnTag)
{
    // Temperature 0.38 and 384 new tokens are fixed here, unlike in runOpenAiComplete(), which
    // forwards the caller's values.
    return sendStarting(withTurnTag(turnTag, {
        {WorkerCmd::Field, QString(WorkerCmd::Generate)},
        {WorkerKey::Roles, roles},
        {WorkerKey::Contents, contents},
        {WorkerKey::UserQuery, userQuery},
        {WorkerKey::AutoRoute, autoRoute},
        {WorkerKey::ModelLoaded, modelLoaded},
        {WorkerKey::FromCameraMath, fromCameraMath},
        {WorkerKey::CascadeMode, qint64(0)},
        {WorkerKey::EvictProxyAfterBurst, evictProxyAfterBurst},
        {WorkerKey::StreamTokens, streamTokens},
        {WorkerKey::Temperature, 0.38},
        {WorkerKey::MaxNewTokens, qint64(384)},
    }));
}

bool MoeWorkerController::generateVeskoMultiLeg(const QStringList &legNames, const QStringList &legPaths, const qint64 nThreads,
                                                const qint64 odirectMode, const QString &reconcilerName,
                                                const QString &reconcilerPath, const QString &systemPrompt,
                                                const QString &userQuery, const qint64 turnTag)
{
    // Names and paths are both string lists, so swapping the two arguments would compile without a
    // warning; the map keys are what keep them apart.
    return sendStarting(withTurnTag(turnTag, {
        {WorkerCmd::Field, QString(WorkerCmd::GenerateVesko)},
        {WorkerKey::LegPaths, legPaths},
        {WorkerKey::LegNames, legNames},
        {WorkerKey::ReconcilerPath, reconcilerPath},
        {WorkerKey::ReconcilerName, reconcilerName},
        {WorkerKey::UserQuery, userQuery},
        {WorkerKey::SystemPrompt, systemPrompt},
        {WorkerKey::NThreads, nThreads},
        {WorkerKey::OdirectMode, odirectMode},
        {WorkerKey::Temperature, 0.35},
    }));
}

bool MoeWorkerController::runOpenAiComplete(const QStringList &roles, const QStringList &contents, const QString &requestId,
                                            const QString &requestedModel, const double temperature,
                                            const qint64 maxTokens, const qint64 nThreads, const QString &modelsFolder)
{
    // No turn tag is added: the request identifier names this turn, and stopApiTurn() has to be
    // given the same one.
    return sendStarting({
        {WorkerKey::ModelsFolder, modelsFolder},
        {WorkerCmd::Field, QString(WorkerCmd::OpenAiComplete)},
        {WorkerKey::RequestId, requestId},
        {WorkerKey::Roles, roles},
        {WorkerKey::Contents, contents},
        {WorkerKey::RequestedModel, requestedModel},
        {WorkerKey::Temperature, temperature},
        {WorkerKey::MaxTokens, maxTokens},
        {WorkerKey::NThreads, nThreads},
    });
}

void MoeWorkerController::unloadModel()
{
    sendIfStarted({{WorkerCmd::Field, QString(WorkerCmd::Unload)}});
}

void MoeWorkerController::unloadProxy()
{
    sendIfStarted({{WorkerCmd::Field, QString(WorkerCmd::UnloadProxy)}});
}

void MoeWorkerController::flushCache()
{
    sendIfStarted({{WorkerCmd::Field, QString(WorkerCmd::FlushCache)}});
}

void MoeWorkerController::stopChatTurn(const qint64 turnTag)
{
    // Both kinds of identifier become one string form, so stopTurn() and the repeat list treat
    // chat and API turns alike.
    stopTurn(TurnStops::chatTurn(turnTag));
}

void MoeWorkerController::stopApiTurn(const QString &requestId)
{
    stopTurn(TurnStops::apiTurn(requestId));
}

void MoeWorkerController::stopTurn(const QString &turn)
{
    // The engine's stop export takes no argument and cannot name a turn, so raising it after a
    // false result could cut off a different turn.
    if (!m_stops->stop(turn))
        return;
    raiseEngineStop();
    // A second stop of the same turn adds no duplicate; it only raises the flag again and restarts
    // the timer's interval.
    if (!m_stopsToRepeat.contains(turn))
        m_stopsToRepeat.append(turn);
    m_stopRepeat->start();
}

void MoeWorkerController::repeatStops()
{
    // Ended turns are removed before the flag is raised, so a stop is not repeated into the turn
    // that follows. For a turn that ends 45 ms after its stop, the flag goes up at about 0, 20 and
    // 40 ms, and the tick at 60 ms finds the list empty and stops the timer.
    m_stopsToRepeat.removeIf([this](const QString &turn) { return !m_stops->isRunning(turn); });
    if (m_stopsToRepeat.isEmpty())
        return m_stopRepeat->stop();
    raiseEngineStop();
}

void MoeWorkerController::raiseEngineStop()
{
    using StopFn = void (*)();
    for (const QString &path : std::as_const(m_config.engineLibraryPaths))
    {
        // Only a reference to a library this process already loaded: opening
        // it fresh here would run the engine's initialisers on the UI thread.
        NativeLibrary library = NativeLibrary::openIfLoaded(path);
        if (!library.isOpen())
            continue;
        if (auto stop = reinterpret_cast<StopFn>(library.symbol("cv_g72_13", nullptr)))
            stop();
        // Drops only this extra reference; the worker's stays.
        library.close();
        // The first configured path that is loaded settles the search; later paths are not tried.
        return;
    }
}

void MoeWorkerController::dispose()
{
    if (m_disposed)
        return;
    // Whatever runs ends: nothing is left to answer.
    raiseEngineStop();
    m_stopRepeat->stop();
    // Set before the teardown, so from here ensureStarted() refuses, sendIfStarted() drops its
    // command and late replies are ignored.
    m_disposed = true;

    if (m_worker)
    {
        disconnect(m_worker, nullptr, this, nullptr);
        disconnect(this, &MoeWorkerController::commandPosted, m_worker, nullptr);
        QThread *thread = m_thread;
        m_worker = nullptr;
        m_thread = nullptr;
        // quit() only ends the event loop, which the thread reaches again once its current command
        // returns; hence the bounded wait.
        thread->quit();
        if (thread->wait(m_config.disposeWaitMs))
        {
            delete thread;
        }
        else
        {
            // Still inside an engine call: deleting a running QThread aborts the
            // process, so it deletes itself once the call returns.
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            // The thread may have ended between the timed-out wait and the connect, and its
            // finished signal would then have gone unheard. Calling deleteLater() twice is
            // harmless.
            if (thread->isFinished())
                thread->deleteLater();
        }
    }
    // Sent once, even when no worker was ever started.
    emit eventsClosed();
}
