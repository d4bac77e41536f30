/*
 * Takes one command map at a time to its final reply. The tag and turn are recorded first, a turn
 * that was already stopped is answered at once, the three release commands run without binding,
 * and the rest need a bound library before they are dispatched. An exception from a dispatched
 * command becomes that command's own error reply. Tag and turn are members that last as long as
 * the command, so handleCommand must not be entered again while it runs.
 */
#include "engineworker.h"

#include <exception>

#include <QScopeGuard>

#include "messagevalues.h"
#include "workercommands.h"
#include "workerprotocol.h"
#include "workerreplies.h"

// The mounter is handed the bindings, heap and state, so those members must stay declared before
// it: members are built in declaration order, not in the order of this list. Without shared stops
// in the config the worker makes its own set, so m_stops is never null.
EngineWorker::EngineWorker(const WorkerConfig &config, NativeHeap heap, QObject *parent)
    : QObject(parent)
    , m_config {config}
    , m_stops {config.turnStops ? config.turnStops : std::make_shared<TurnStops>()}
    , m_heap {heap}
    , m_binder {config.engineLibraryPaths}
    , m_mounter {m_binder.bindings(), m_heap, m_state, config.phoneModelsFolder, [this](const QVariantMap &m) { send(m); }}
{
}

const EngineBinder &EngineWorker::binder() const
{
    return m_binder;
}

ModelMounter &EngineWorker::mounter()
{
    return m_mounter;
}

const WorkerState &EngineWorker::state() const
{
    return m_state;
}

void EngineWorker::send(const QVariantMap &message)
{
    // With no tag the message goes out unchanged, so a reader can tell a missing tag from a real
    // one. The mounter's replies pass through here too and get the same tag.
    if (!m_turnTag.isValid())
        return emit reply(message);
    QVariantMap tagged = message;
    tagged.insert(WorkerKey::TurnTag, m_turnTag);
    emit reply(tagged);
}

void EngineWorker::handleCommand(const QVariantMap &message)
{
    m_turnTag = MessageValues::hasValue(message, WorkerKey::TurnTag) ? message.value(WorkerKey::TurnTag) : QVariant();
    // Runs on every way out of the function, so a tag cannot leak into the next command's replies.
    const auto clearTag = qScopeGuard([this] { m_turnTag = QVariant(); });
    const QString cmd = MessageValues::readString(message, WorkerCmd::Field);

    // A turn stopped before it began is answered as stopped and never runs.
    m_turn = turnOf(cmd, message);
    // Also runs when begin() returned false, so a turn refused below is still ended.
    const auto endTurn = qScopeGuard([this] {
        if (!m_turn.isEmpty())
            m_stops->end(m_turn);
        m_turn.clear();
    });
    if (!m_turn.isEmpty() && !m_stops->begin(m_turn))
    {
        if (cmd == WorkerCmd::OpenAiComplete)
            return send(WorkerReplies::openAiStopped(OpenAiCompleteCommand::fromMessage(message).requestId));
        return send(WorkerReplies::genDoneStopped());
    }

    // These three never open the library: before the first binding they
    // answer without calling the engine at all.
    if (cmd == WorkerCmd::Unload)
        return runUnload();
    if (cmd == WorkerCmd::FlushCache)
        return runFlushCache();
    if (cmd == WorkerCmd::UnloadProxy)
        return runUnloadProxy();

    // Binding comes before the command name is examined, so a failure here is reported as a plain
    // error whatever the command was.
    QString bindError;
    if (!m_binder.ensureBound(&bindError))
    {
        QVariantMap reply = WorkerReplies::error(bindError);
        // Lets the API queue fail the request at once rather than at its time
        // limit; readers that do not know the key ignore it.
        if ((cmd == WorkerCmd::OpenAiComplete) && MessageValues::hasValue(message, WorkerKey::RequestId))
            reply.insert(WorkerKey::RequestId, OpenAiCompleteCommand::fromMessage(message).requestId);
        send(reply);
        return;
    }

    try
    {
        dispatchBound(cmd, message);
    }
    catch (const std::exception &e)
    {
        replyToFailure(cmd, message, QString::fromLocal8Bit(e.what()));
    }
    catch (...)
    {
        replyToFailure(cmd, message, QStringLiteral("unknown exception"));
    }
}

QString EngineWorker::turnOf(const QString &cmd, const QVariantMap &message)
{
    // API turns are named by request id and chat turns by their integer tag. A chat command whose
    // tag is absent or not a number falls into turn 0.
    if (cmd == WorkerCmd::OpenAiComplete)
        return TurnStops::apiTurn(OpenAiCompleteCommand::fromMessage(message).requestId);
    if ((cmd == WorkerCmd::Generate) || (cmd == WorkerCmd::GenerateVesko))
        return TurnStops::chatTurn(MessageValues::readInteger(message, WorkerKey::TurnTag, 0));
    return QString();
}

void EngineWorker::dispatchBound(const QString &cmd, const QVariantMap &message)
{
    if (cmd == WorkerCmd::LoadProxy)
        runLoadProxy(message);
    else if (cmd == WorkerCmd::Load)
        runLoad(message);
    else if (cmd == WorkerCmd::Generate)
        runGenerate(message);
    else if (cmd == WorkerCmd::GenerateVesko)
        runGenerateVesko(message);
    else if (cmd == WorkerCmd::OpenAiComplete)
        runOpenAiComplete(message);
    // Any other name is not part of the protocol: no reply.
}

void EngineWorker::replyToFailure(const QString &cmd, const QVariantMap &message, const QString &what)
{
    // The worker never ends because of a failure; the UI gets the command's
    // own final reply so its busy flags come down.
    if ((cmd == WorkerCmd::Load) || (cmd == WorkerCmd::LoadProxy))
        send(WorkerReplies::loadError(what));
    else if ((cmd == WorkerCmd::Generate) || (cmd == WorkerCmd::GenerateVesko))
        send(WorkerReplies::genDoneError(what));
    else if (cmd == WorkerCmd::OpenAiComplete)
        send(WorkerReplies::openAiError(OpenAiCompleteCommand::fromMessage(message).requestId, what));
}

void EngineWorker::runUnload()
{
    if (m_binder.bindings().cv_g72_15)
        m_binder.bindings().cv_g72_15();
    // Forgetting the path makes the next ensurePinnedModel call load again instead of returning
    // early. This and the reply happen even if the library was never bound.
    m_state.loadedModelPath.reset();
    send(WorkerReplies::simple(WorkerReply::Unloaded));
}

void EngineWorker::runFlushCache()
{
    if (m_binder.bindings().cv_g72_14)
        m_binder.bindings().cv_g72_14();
    send(WorkerReplies::simple(WorkerReply::CacheFlushed));
}

void EngineWorker::runUnloadProxy()
{
    if (m_binder.bindings().cv_g72_04)
        m_binder.bindings().cv_g72_04();
    send(WorkerReplies::simple(WorkerReply::ProxyUnloaded));
}
