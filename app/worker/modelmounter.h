#pragma once

#include <cstdint>

#include <QString>

#include "workerstate.h"

struct EngineBindings;
class NativeHeap;

// Mounts models on behalf of the worker's commands: the pinned main model of
// the multi-leg and API turns, and the secondary model. Runs on the worker's
// thread with the engine already bound.
class ModelMounter
{
public:
    ModelMounter(const EngineBindings &bindings, const NativeHeap &heap, WorkerState &state,
                 QString phoneModelsFolder, ReplySink sink);

    // Loads the model as the main model unless it is the one loaded already.
    // Sends `loaded` on success. On failure the engine has already let the old
    // model go, so the worker forgets it and, when one was loaded, sends a
    // silent `unloaded` (the caller tells the UI about the failure itself); the
    // next turn then mounts again. The reply goes out before the native
    // buffers are freed. `engineResult` receives the load's result code (0
    // when the model was loaded already).
    bool ensurePinnedModel(const QString &path, qint64 nThreads = 8, bool silentApiSwap = false,
                           int32_t *engineResult = nullptr);
    // Loads the secondary model and sends `proxy_loaded`, or `load_error`
    // unless silentOnError.
    void runProxyLoadHelper(const QString &path, qint64 nCtx, qint64 nThreads, bool silentOnError = false);

    QString resolve(const QString &path) const;
    // Whether the secondary model at this path failed to load and the file
    // has not changed since.
    bool secondaryFailedBefore(const QString &path) const;

    static constexpr qint64 PinnedSlabBudgetMb = 2560;
    static constexpr qint64 PinnedContext = 6144;
    static constexpr qint64 PinnedOffloadMode = 2;
    static constexpr qint64 DescriptionBytes = 256;

private:
    // The engine's device statistics of the model just loaded, when the
    // engine reports them.
    void insertDevices(QVariantMap &reply) const;

    const EngineBindings &m_bindings;
    const NativeHeap &m_heap;
    WorkerState &m_state;
    QString m_phoneModelsFolder;
    ReplySink m_sink;
};
