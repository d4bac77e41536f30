// The shell's model operations: RAM estimates and fit verdicts, the models
// folder scan, activation, the secondary model, deletion and import. The
// decisions live in shell/models; here they meet the shell's state, the
// worker and the host.
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>

#include "common/barefilename.h"
#include "common/errorhooks.h"
#include "hub/hubcatalogue.h"
#include "shell/models/modelactivation.h"
#include "shell/models/modelfiletable.h"
#include "shell/models/modelmemory.h"
#include "shell/models/modelremoval.h"
#include "shell/models/modelsfolderscan.h"
#include "shell/models/modelsscandraft.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/state/ishellparts.h"
#include "shell/state/modelhubbookkeeping.h"
#include "worker/workerprotocol.h"

using namespace Qt::Literals::StringLiterals;
using namespace ModelFileTable;

RigFigures CorvaneMainShellState::rigFigures() const
{
    return {
        .totalRamBytes = totalRamBytes,
        .availRamBytes = availRamBytes,
        .hostRamReserveGb = hostRamReserveGb,
        .relayMode = relayMode,
        .reconcilerId = reconcilerId,
        .rigDiskMbPerSec = rigDiskMbPerSec,
    };
}

double CorvaneMainShellState::aiRamBudgetGb() const
{
    return ::aiRamBudgetGb(rigFigures());
}

double CorvaneMainShellState::estimateModelHotRamGb(const HubModelSpec &spec) const
{
    return ::estimateModelHotRamGb(spec, downloadedModels);
}

double CorvaneMainShellState::estimateModelRamGb(const HubModelSpec &spec) const
{
    return ::estimateModelRamGb(spec, downloadedModels, rigFigures());
}

FitVerdict CorvaneMainShellState::classifyModelForRig(const HubModelSpec &spec) const
{
    return ::classifyModelForRig(spec, downloadedModels, rigFigures());
}

std::optional<QString> CorvaneMainShellState::trustedModelsDirPath() const
{
    if (!sandboxDir || sandboxDir->isEmpty())
        return std::nullopt;
    return modelsDirPath();
}

QString CorvaneMainShellState::modelPathFor(const HubModelSpec &spec) const
{
    // An imported model is loaded where it lies.
    if (const auto imported = m_modelHub->importedPaths.constFind(spec.modelId);
        imported != m_modelHub->importedPaths.cend())
        return *imported;
    return modelsDirPath() + u'/' + spec.fileName;
}

void CorvaneMainShellState::scanDownloadedModels(std::function<void()> done)
{
    ModelHubBookkeeping &hub = *m_modelHub;
    if (hub.scanRunning)
    {
        hub.scanRerun = true;
        if (done)
            hub.rerunWaiters.append(std::move(done));
        return;
    }
    const std::optional<QString> folder = trustedModelsDirPath();
    if (!folder || !m_shown)
    {
        if (done)
            done();
        return;
    }
    hub.scanRunning = true;
    if (done)
        hub.scanWaiters.append(std::move(done));

    // The scan's thread reads the folder and drafts the entries from a copy
    // of the catalogue, which shares its data until the catalogue changes.
    struct ScanRead
    {
        ModelsFolderListing listing;
        ModelsScanDraft draft;
    };
    const HubCatalogue &catalogue = kVerifiedHubModels();
    auto promise = std::make_shared<QPromise<ScanRead>>();
    QFuture<ScanRead> read = promise->future();
    promise->start();
    // Attached before the read starts, so the results always arrive through
    // the event loop, never inside this call.
    read.then(this, [this, dir = *folder](const QFuture<ScanRead> &scanned) {
        if (scanned.resultCount() > 0)
            ErrorHooks::runGuarded([&] {
                const ScanRead &scan = scanned.result();
                publishModelsScan(scan.listing, scan.draft, dir);
            });
        finishModelsScan();
    });
    // Off the UI thread: the folder may lie on a slow disk and hold thousands of models.
    QThreadPool::globalInstance()->start([promise, dir = *folder, copy = catalogue.entries(), mark = catalogue.mark(),
                                          imported = hub.importedPaths] {
        QStringList names;
        names.reserve(copy.size());
        for (const HubModelSpec &spec : copy)
            names.append(spec.fileName);
        ScanRead scan {.listing = readModelsFolder(dir, names, imported), .draft = {}};
        scan.draft = draftModelsScan(scan.listing, copy, mark, dir);
        promise->addResult(std::move(scan));
        promise->finish();
    });
}

void CorvaneMainShellState::publishModelsScan(const ModelsFolderListing &listing, const ModelsScanDraft &draft,
                                              const QString &folder)
{
    // A folder that could not be made, or a view gone meanwhile: the last
    // results stay.
    if (!listing.folderReady || !m_shown)
        return;
    ModelsScanResult result = settleModelsScan(listing, draft, kVerifiedHubModels(), folder, m_modelHub->importedPaths);
    bestModelPath = result.bestModelPath;
    downloadedModels = std::move(result.downloaded);
    if (!legsSeeded && !downloadedModels.isEmpty())
    {
        legsSeeded = true;
        if (const std::optional<MultiLegSeed> seed = seedMultiLegSelection(
                kVerifiedHubModels().entries(), downloadedModels, rigFigures(), selectedLegIds))
        {
            reconcilerId = seed->reconcilerId;
            selectedLegIds = seed->legIds;
        }
    }
    requestUpdate();
}

void CorvaneMainShellState::finishModelsScan()
{
    ModelHubBookkeeping &hub = *m_modelHub;
    hub.scanRunning = false;
    const QList<std::function<void()>> waiters = std::exchange(hub.scanWaiters, {});
    if (hub.scanRerun)
    {
        hub.scanRerun = false;
        scanDownloadedModels([next = std::exchange(hub.rerunWaiters, {})] {
            for (const auto &waiter : next)
                waiter();
        });
    }
    for (const auto &waiter : waiters)
        ErrorHooks::runGuarded(waiter);
}

bool CorvaneMainShellState::activateModelPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || modelLoading || generating)
        return false;
    const QString resolved = resolveActivationPath(trimmed, trustedModelsDirPath());
    if (!QFileInfo(resolved).isFile())
    {
        statusBanner = QStringView(kFileNotFound) + resolved;
        requestUpdate();
        return false;
    }
    // The worker cannot hold one file as both models.
    if (loadedProxy && loadedProxy->filePath == resolved)
        worker().unloadProxy();
    const std::optional<QString> proxy = findAutoProxyCandidate(resolved);

    modelLoading = true;
    if (proxy)
        proxyLoading = true;
    statusBanner.reset();
    requestUpdate();
    syncKeepActive();
    if (!worker().loadModel(resolved, odirectMode, proxy))
    {
        modelLoading = false;
        if (proxy)
            proxyLoading = false;
        statusBanner = QString::fromUtf16(kWorkerUnavailable);
        requestUpdate();
        syncKeepActive();
        return false;
    }
    m_modelHub->autoProxyAwaited = proxy.has_value();
    m_modelHub->autoProxyLoadedSeen = false;
    return true;
}

std::optional<QString> CorvaneMainShellState::findAutoProxyCandidate(const QString &mainPath) const
{
    return ::findAutoProxyCandidate(mainPath, {
                                                  .availRamBytes = availRamBytes,
                                                  .loadedProxyPath = loadedProxy ? std::optional(loadedProxy->filePath)
                                                                                 : std::nullopt,
                                                  .modelsDir = trustedModelsDirPath(),
                                              });
}

bool CorvaneMainShellState::mountProxyPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || proxyLoading || generating)
        return false;
    if (loadedModel && loadedModel->filePath == trimmed)
    {
        statusBanner = QString::fromUtf16(kProxyIsMain);
        requestUpdate();
        return false;
    }
    proxyLoading = true;
    statusBanner.reset();
    requestUpdate();
    syncKeepActive();
    // Whether the file exists is the worker's to say (load_error).
    if (worker().loadProxy(trimmed))
        return true;
    proxyLoading = false;
    statusBanner = QString::fromUtf16(kWorkerUnavailable);
    requestUpdate();
    syncKeepActive();
    return false;
}

bool CorvaneMainShellState::unmountProxy()
{
    if (generating)
        return false;
    worker().unloadProxy();
    return true;
}

void CorvaneMainShellState::deleteModel(const HubModelSpec &spec)
{
    // The hub's delete button is disabled meanwhile; a file in use stays.
    if (modelLoading || generating)
        return;
    if (loadedModel && isLoadedAsFile(loadedModel->filePath, spec.fileName))
        worker().unloadModel();
    if (loadedProxy && isLoadedAsFile(loadedProxy->filePath, spec.fileName))
        worker().unloadProxy();
    for (const QString &file : removableModelFiles(spec, trustedModelsDirPath(),
                                                   m_modelHub->importedPaths.value(spec.modelId)))
    {
        QFile target(file);
        if (!target.exists())
            continue;
        if (!target.remove())
        {
            // No message and no rescan: the error hook records it.
            ErrorHooks::reportZoneCrash(u"Could not delete "_s + file + u": "_s + target.errorString());
            return;
        }
    }
    // An imported file that stays where it lies leaves the hub: the scan
    // looks for it no more.
    if (m_modelHub->importedPaths.remove(spec.modelId))
        rememberModels();
    m_parts->refreshDeviceAndStorage();
}

ModelRemovalQuestion CorvaneMainShellState::deleteModelQuestion(const HubModelSpec &spec) const
{
    const std::optional<QString> imported = m_modelHub->importedPaths.contains(spec.modelId)
                                                ? std::optional(m_modelHub->importedPaths.value(spec.modelId))
                                                : std::nullopt;
    const qint64 recorded = downloadedModels.value(spec.modelId);
    return modelRemovalQuestion(spec, recorded > 0 ? recorded : spec.sizeBytes,
                                removableModelFiles(spec, trustedModelsDirPath(), imported), imported);
}

void CorvaneMainShellState::importByomLocalGguf(std::function<void()> done)
{
    QPointer<CorvaneMainShellState> alive(this);
    deviceChannel().invokeMethod(u"pickLocalGgufFile"_s, QVariant(),
                                 [this, alive, done = std::move(done)](const DeviceReply &reply) {
                                     if (!alive)
                                         return;
                                     try
                                     {
                                         importPickedFile(reply);
                                     }
                                     catch (...)
                                     {
                                         if (m_shown)
                                             emit noticeRequested(
                                                 QStringView(kImportFailed)
                                                     + ErrorHooks::describeException(std::current_exception()),
                                                 kImportFailedMs);
                                     }
                                     if (done)
                                         done();
                                 });
}

void CorvaneMainShellState::importPickedFile(const DeviceReply &reply)
{
    const auto failed = [this](const QString &why) {
        if (m_shown)
            emit noticeRequested(QStringView(kImportFailed) + why, kImportFailedMs);
    };
    if (reply.kind == DeviceReply::Kind::Error)
        return failed(reply.errorMessage.isEmpty() ? reply.errorCode : reply.errorMessage);
    // Not implemented, no map, or not ok: the user cancelled.
    const QVariantMap answer = reply.value.toMap();
    if (!reply.isSuccess() || reply.value.typeId() != QMetaType::QVariantMap || answer.value(u"ok"_s) != QVariant(true))
        return;
    const QString path = answer.value(u"path"_s).toString().trimmed();
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return;

    const QString fileName = lastPathSegment(path);
    if (!addImportedEntry(path, file.size()))
        return failed(u"\"%1\" cannot be used as a model name"_s.arg(fileName));
    rememberModels();
    if (loadPathInput)
        loadPathInput->setPlainText(path);
    activateModelPath(path);
    if (!m_shown)
        return;
    setTabIndex(0);
    requestUpdate();
    emit noticeRequested(QStringView(kImportMounted) + fileName, kImportMountedMs);
}

std::optional<QString> CorvaneMainShellState::addImportedEntry(const QString &path, qint64 sizeBytes)
{
    const QString fileName = lastPathSegment(path);
    HubModelSpec spec = byomModelSpec(path, fileName, sizeBytes);
    HubCatalogue &catalogue = kVerifiedHubModels();
    const auto same = std::ranges::find_if(catalogue.entries(), [&](const HubModelSpec &entry) {
        return entry.fileName.compare(fileName, Qt::CaseInsensitive) == 0;
    });
    if (same == catalogue.entries().cend())
    {
        spec.modelId = distinctModelId(spec.modelId, fileName, catalogueModelIds(catalogue));
        if (!catalogue.insertImported(spec))
            return std::nullopt;
    }
    else if (same->modelId.startsWith(QStringView(kByomIdPrefix)))
    {
        spec.modelId = same->modelId; // imported before (this run or an earlier one)
    }
    m_modelHub->importedPaths.insert(spec.modelId, path);
    downloadedModels.insert(spec.modelId, sizeBytes);
    return spec.modelId;
}

void CorvaneMainShellState::recallModels()
{
    ModelHubBookkeeping &hub = *m_modelHub;
    if (hub.modelsRecalled || !sandboxDir || sandboxDir->isEmpty())
        return;
    hub.modelsRecalled = true;
    const ModelMemory memory = readModelMemory(*sandboxDir);
    // Newest first, as the hub shows them: the oldest goes in first.
    for (auto path = memory.imported.crbegin(); path != memory.imported.crend(); ++path)
    {
        if (const QFileInfo file(*path); file.isFile())
            addImportedEntry(*path, file.size());
    }
    hub.lastLoadedPath = memory.lastLoaded;
    hub.reloadPending = memory.lastLoaded.has_value();
}

void CorvaneMainShellState::reloadLastModel()
{
    ModelHubBookkeeping &hub = *m_modelHub;
    if (!std::exchange(hub.reloadPending, false) || !hub.lastLoadedPath || loadedModel || modelLoading || !m_shown)
        return;
    if (isLoadableAgain(*hub.lastLoadedPath))
        activateModelPath(*hub.lastLoadedPath);
}

void CorvaneMainShellState::rememberModels()
{
    const ModelHubBookkeeping &hub = *m_modelHub;
    if (!hub.modelsRecalled || !sandboxDir)
        return;
    ModelMemory memory;
    for (const HubModelSpec &spec : kVerifiedHubModels().entries())
    {
        const auto imported = hub.importedPaths.constFind(spec.modelId);
        if (imported != hub.importedPaths.cend() && !memory.imported.contains(*imported))
            memory.imported.append(*imported);
    }
    QStringList others; // imported under a name the catalogue already had
    for (const QString &path : hub.importedPaths)
    {
        if (!memory.imported.contains(path))
            others.append(path);
    }
    others.sort();
    memory.imported += others;
    memory.lastLoaded = hub.lastLoadedPath;
    writeModelMemory(*sandboxDir, memory);
}

void CorvaneMainShellState::rememberLoadedModel(const QString &path)
{
    if (m_modelHub->lastLoadedPath == path)
        return;
    m_modelHub->lastLoadedPath = path;
    rememberModels();
}

void CorvaneMainShellState::watchAutoProxyReply(const QString &type)
{
    ModelHubBookkeeping &hub = *m_modelHub;
    if (!hub.autoProxyAwaited)
        return;
    if (type == WorkerReply::ProxyLoaded)
    {
        hub.autoProxyAwaited = false;
        return;
    }
    if (!hub.autoProxyLoadedSeen)
    {
        if (type == WorkerReply::Loaded)
        {
            hub.autoProxyLoadedSeen = true;
            const quint64 tag = ++hub.autoProxyWaitTag;
            QTimer::singleShot(kAutoProxyWaitMs, this, [this, tag] {
                if (m_modelHub->autoProxyAwaited && m_modelHub->autoProxyWaitTag == tag)
                    endAutoProxyWait();
            });
        }
        else if (type == WorkerReply::LoadError || type == WorkerReply::Error)
            hub.autoProxyAwaited = false; // the main load failed; its handler clears the flags
        return;
    }
    // The worker sends proxy_loaded right after loaded, or nothing.
    endAutoProxyWait();
}

void CorvaneMainShellState::endAutoProxyWait()
{
    m_modelHub->autoProxyAwaited = false;
    if (!proxyLoading)
        return;
    proxyLoading = false;
    requestUpdate();
    syncKeepActive();
}
