/*
 * Loads the primary and the secondary model through the engine's exports, records the outcome in
 * the shared WorkerState and reports it through the sink. Paths are resolved first, so a vault
 * name and its fallback file count as the same model. runProxyLoadHelper notes a failed file with
 * a stamp, which secondaryFailedBefore compares later. The load exports are called without a null
 * check, so the library must be bound before either load method runs.
 */
#include "modelmounter.h"

#include <utility>

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include "common/barefilename.h"
#include "discoverytables.h"
#include "enginesymbols.h"
#include "int32args.h"
#include "modeldiscovery.h"
#include "nativeheap.h"
#include "workerprotocol.h"
#include "workerreplies.h"

ModelMounter::ModelMounter(const EngineBindings &bindings, const NativeHeap &heap, WorkerState &state,
                           QString phoneModelsFolder, ReplySink sink)
    : m_bindings {bindings}
    , m_heap {heap}
    , m_state {state}
    , m_phoneModelsFolder {std::move(phoneModelsFolder)}
    , m_sink {std::move(sink)}
{
}

namespace
{
    QString fileStamp(const QString &path)
    {
        const QFileInfo info(path);
        // Size and modification time in milliseconds, so 1000 bytes changed 5 seconds after the
        // epoch give "1000@5000". A replaced file normally gets another stamp and is no longer
        // taken for the one that failed.
        return QString::number(info.size()) + u'@' + QString::number(info.lastModified(QTimeZone::UTC).toMSecsSinceEpoch());
    }
}

void ModelMounter::insertDevices(QVariantMap &reply) const
{
    // The export is optional. Without it, or when it returns non-zero, the reply goes out with
    // none of the four device keys rather than some of them.
    if (!m_bindings.cv_g72_26_devices)
        return;
    const NativeBuffer running = m_heap.allocate(DescriptionBytes);
    const NativeBuffer found = m_heap.allocate(DescriptionBytes);
    const NativeBuffer stats = m_heap.allocate(2 * sizeof(double));
    if (m_bindings.cv_g72_26_devices(running.chars(), running.capacity(), found.chars(), found.capacity(),
                                     stats.doubles())
        != 0)
        return;
    reply.insert(WorkerKey::Device, readCString(running.chars(), running.size()));
    reply.insert(WorkerKey::GpusFound, readCString(found.chars(), found.size()));
    // The engine hands counts over as doubles, so they are rounded to whole numbers for the reply.
    reply.insert(WorkerKey::DeviceLayers, qRound64(stats.doubles()[0]));
    reply.insert(WorkerKey::DeviceLayersTotal, qRound64(stats.doubles()[1]));
}

bool ModelMounter::secondaryFailedBefore(const QString &path) const
{
    const QString resolved = resolve(path);
    const auto it = m_state.failedSecondaryFiles.constFind(resolved);
    return (it != m_state.failedSecondaryFiles.cend()) && (*it == fileStamp(resolved));
}

QString ModelMounter::resolve(const QString &path) const
{
    return ModelDiscovery::resolveGgufDriverForVault(path, m_phoneModelsFolder);
}

bool ModelMounter::ensurePinnedModel(const QString &path, const qint64 nThreads, const bool silentApiSwap,
                                     int32_t *engineResult)
{
    // Set before the early return below, so an already mounted model reads as success and not as a
    // leftover value.
    if (engineResult)
        *engineResult = 0;
    const QString resolved = resolve(path);
    // Both sides are resolved, so asking for a vault whose fallback is already mounted stops here.
    // No reply is sent in this case.
    if (m_state.loadedModelPath && (resolve(*m_state.loadedModelPath) == resolved))
        return true;

    const NativeBuffer nativePath = m_heap.allocUtf8(resolved);
    const NativeBuffer description = m_heap.allocate(DescriptionBytes);
    const NativeBuffer stats = m_heap.allocate(12 * sizeof(double));

    m_bindings.cv_g72_01(toInt32(PinnedSlabBudgetMb));
    const int32_t result = m_bindings.cv_g72_02(nativePath.chars(), toInt32(PinnedContext), toInt32(nThreads),
                                                toInt32(PinnedOffloadMode), description.chars(), description.capacity(),
                                                stats.doubles());
    if (engineResult)
        *engineResult = result;
    if (result != 0)
    {
        // After a failed load the earlier model is treated as gone. The state is cleared and the
        // unloaded reply sent only if a model was recorded; explaining the failure is left to the
        // caller, who gets false and the engine's code.
        if (m_state.loadedModelPath)
        {
            m_state.loadedModelPath.reset();
            QVariantMap gone = WorkerReplies::simple(WorkerReply::Unloaded);
            gone.insert(WorkerKey::SilentApiSwap, true);
            m_sink(gone);
        }
        return false;
    }

    // The resolved path is stored and reported, not the vault name that was asked for.
    m_state.loadedModelPath = resolved;
    QVariantMap reply = WorkerReplies::loaded(resolved, readCString(description.chars(), description.size()),
                                              stats.doubles(), PinnedSlabBudgetMb);
    reply.insert(WorkerKey::SilentApiSwap, silentApiSwap);
    insertDevices(reply);
    m_sink(reply);
    return true;
}

void ModelMounter::runProxyLoadHelper(const QString &path, const qint64 nCtx, const qint64 nThreads, const bool silentOnError)
{
    const QString resolved = resolve(path);
    const NativeBuffer nativePath = m_heap.allocUtf8(resolved);
    const NativeBuffer description = m_heap.allocate(DescriptionBytes);
    const NativeBuffer stats = m_heap.allocate(8 * sizeof(double));

    const int32_t result = m_bindings.cv_g72_03(nativePath.chars(), toInt32(nCtx), toInt32(nThreads),
                                                description.chars(), description.capacity(), stats.doubles());
    if (result == 0)
    {
        // A success wipes the earlier failure note, so secondaryFailedBefore stops reporting this
        // file.
        m_state.failedSecondaryFiles.remove(resolved);
        m_state.secondaryLoaded = true;
        // When a fallback stands in for a vault, the engine's description would name the wrong
        // file, so a fixed label with the vault's own name is used: "m/x.mq72" ends in "
        // (x.mq72)". The reply also carries the path as requested.
        const QString modelDesc = (resolved == path)
            ? readCString(description.chars(), description.size())
            : QString(DiscoveryTables::VaultSecondaryLabel) + QStringLiteral(" (") + lastPathSegment(path) + u')';
        m_sink(WorkerReplies::proxyLoaded(path, modelDesc, stats.doubles()));
        return;
    }

    m_state.secondaryLoaded = false;
    // Noted even when silentOnError holds back the reply, so a silent attempt is remembered too.
    // The key is the resolved path, the same one secondaryFailedBefore looks up.
    m_state.failedSecondaryFiles.insert(resolved, fileStamp(resolved));
    if (!silentOnError)
    {
        m_sink(WorkerReplies::loadError(QStringLiteral("corvane_proxy_load failed (code ") + QString::number(result)
                                        + QStringLiteral(") for ") + path));
    }
}
