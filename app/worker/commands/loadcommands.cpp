// The `load` and `load_proxy` commands: the main model with its slab-pool
// budget and an optional automatic secondary model, or a secondary model alone.
#include <algorithm>

#include "engineworker.h"
#include "enginesymbols.h"
#include "int32args.h"
#include "nativeheap.h"
#include "workercommands.h"
#include "workerreplies.h"

namespace
{
    // The engine is never asked for a smaller main context than this.
    constexpr qint64 MinimumMainContext = 4096;
    // Context of the secondary model a `load` attaches on its own.
    constexpr qint64 AutoProxyContext = 6144;
}

void EngineWorker::runLoad(const QVariantMap &message)
{
    const LoadCommand command = LoadCommand::fromMessage(message);
    const EngineBindings &engine = m_binder.bindings();

    engine.cv_g72_01(toInt32(command.hotCacheMb));
    const QString resolved = m_mounter.resolve(command.path);

    {
        const NativeBuffer nativePath = m_heap.allocUtf8(resolved);
        const NativeBuffer description = m_heap.allocate(ModelMounter::DescriptionBytes);
        const NativeBuffer stats = m_heap.allocate(12 * sizeof(double));
        const int32_t result = engine.cv_g72_02(nativePath.chars(), toInt32(std::max(command.nCtx, MinimumMainContext)),
                                                toInt32(command.nThreads), toInt32(command.odirectMode),
                                                description.chars(), description.capacity(), stats.doubles());
        if (result != 0)
        {
            // Whatever the engine kept, the worker no longer trusts it as loaded.
            m_state.loadedModelPath.reset();
            send(WorkerReplies::loadError(QStringLiteral("cv_g72_02 failed (code ") + QString::number(result)
                                          + QStringLiteral(") for ") + resolved));
            return;
        }
        m_state.loadedModelPath = resolved;
        send(WorkerReplies::loaded(resolved, readCString(description.chars(), description.size()), stats.doubles(),
                                   command.hotCacheMb));
    }

    // Compared with the path as given: the shell names both the same way.
    if (command.autoProxyPath && !command.autoProxyPath->isEmpty() && (*command.autoProxyPath != command.path))
        m_mounter.runProxyLoadHelper(*command.autoProxyPath, AutoProxyContext, command.nThreads, true);
}

void EngineWorker::runLoadProxy(const QVariantMap &message)
{
    const LoadProxyCommand command = LoadProxyCommand::fromMessage(message);
    m_mounter.runProxyLoadHelper(command.path, command.nCtx, command.nThreads);
}
