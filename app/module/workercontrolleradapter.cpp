/*
 * Lets the shell drive the engine worker through its own interface. Commands go down to the owned
 * MoeWorkerController with their arguments unchanged, and its return values come straight back.
 * Replies travel the other way as workerEvent signals. The adapter keeps no state besides the
 * controller pointer, so whether a worker runs is decided entirely by the controller.
 */
#include "workercontrolleradapter.h"

#include "worker/moeworkercontroller.h"

// The controller is created as a QObject child, so it is deleted with the adapter and must not be
// deleted by hand.
WorkerControllerAdapter::WorkerControllerAdapter(QObject *parent)
    : IWorkerController(parent)
    , m_controller(new MoeWorkerController(this))
{
    // Signal is joined directly to signal, so no slot is needed. This happens in the constructor,
    // before a caller can send a command, so no reply can come too early to be passed on.
    connect(m_controller, &MoeWorkerController::workerEvent, this, &IWorkerController::workerEvent);
}

WorkerControllerAdapter::~WorkerControllerAdapter() = default;

bool WorkerControllerAdapter::isStarted() const
{
    // Asked afresh each time rather than cached, so the answer cannot drift from the controller's
    // own state.
    return m_controller->isStarted();
}

bool WorkerControllerAdapter::loadModel(const QString &path, qint64 odirectMode,
                                        const std::optional<QString> &autoProxyPath)
{
    // The result must be handed back: false is how the shell learns that no worker could take the
    // command.
    return m_controller->loadModel(path, odirectMode, autoProxyPath);
}

bool WorkerControllerAdapter::loadProxy(const QString &path)
{
    return m_controller->loadProxy(path);
}

bool WorkerControllerAdapter::generate(const QStringList &roles, const QStringList &contents,
                                       const QString &userQuery, bool autoRoute, bool modelLoaded,
                                       bool fromCameraMath, bool evictProxyAfterBurst, bool streamTokens,
                                       qint64 turnTag)
{
    // Five bools stand side by side here, and the compiler would accept them in any order, so
    // compare the sequence with the interface when changing it.
    return m_controller->generate(roles, contents, userQuery, autoRoute, modelLoaded, fromCameraMath,
                                  evictProxyAfterBurst, streamTokens, turnTag);
}

bool WorkerControllerAdapter::generateVeskoMultiLeg(const QStringList &legNames, const QStringList &legPaths,
                                                    qint64 nThreads, qint64 odirectMode,
                                                    const QString &reconcilerName, const QString &reconcilerPath,
                                                    const QString &systemPrompt, const QString &userQuery,
                                                    qint64 turnTag)
{
    // Names come before paths, for the legs and for the reconciler alike. Entry i of legNames
    // belongs to entry i of legPaths.
    return m_controller->generateVeskoMultiLeg(legNames, legPaths, nThreads, odirectMode, reconcilerName,
                                               reconcilerPath, systemPrompt, userQuery, turnTag);
}

bool WorkerControllerAdapter::runOpenAiComplete(const QStringList &roles, const QStringList &contents,
                                                const QString &requestId, const QString &requestedModel,
                                                double temperature, qint64 maxTokens, qint64 nThreads,
                                                const QString &modelsFolder)
{
    // The token limit and the thread count are both qint64, limit first; swapping them would still
    // compile.
    return m_controller->runOpenAiComplete(roles, contents, requestId, requestedModel, temperature, maxTokens,
                                           nThreads, modelsFolder);
}

void WorkerControllerAdapter::unloadModel()
{
    m_controller->unloadModel();
}

void WorkerControllerAdapter::unloadProxy()
{
    m_controller->unloadProxy();
}

void WorkerControllerAdapter::flushCache()
{
    m_controller->flushCache();
}

void WorkerControllerAdapter::stopChatTurn(const qint64 turnTag)
{
    m_controller->stopChatTurn(turnTag);
}

void WorkerControllerAdapter::stopApiTurn(const QString &requestId)
{
    m_controller->stopApiTurn(requestId);
}

void WorkerControllerAdapter::dispose()
{
    // Ends the worker but not the controller object, which stays valid for later calls until the
    // adapter is destroyed.
    m_controller->dispose();
}
