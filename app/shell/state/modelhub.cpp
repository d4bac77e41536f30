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
#include "common/ggufheader.h"
#include "hub/hubcatalogue.h"
#include "shell/models/modelactivation.h"
#include "shell/models/modelfiletable.h"
#include "shell/models/modelmemory.h"
#include "shell/models/modelremoval.h"
#include "shell/models/modelsfolderscan.h"
#include "shell/models/modelsscandraft.h"
#include "shell/state/corvanemainshellstate.h"
#include "shell/state/ishellparts.h"
#include "shell/state/loadfailuretext.h"
#include "shell/state/modelhubbookkeeping.h"
#include "shell/state/modelnoticetexts.h"
#include "worker/workerprotocol.h"

using namespace Qt::Literals::StringLiterals;
using namespace ModelFileTable;

namespace
{
    constexpr int kDeletionNoticeMs = 4000;

    // Path -> why the loader would refuse it, for every model file the scan
    // found: the folder's ".gguf" files, the measured names, the imports.
    using HeaderRefusals = QHash<QString, QString>;

    // Runs on the scan's thread, so it works from its arguments alone and reads nothing of the
    // shell. The paths it builds are the keys by which publishModelsScan() later finds a refusal.
    HeaderRefusals checkModelHeaders(const ModelsFolderListing &listing, const QString &folder,
                                     const ImportedModelPaths &imported)
    {
        HeaderRefusals refusals;
        const auto check = [&](const QString &path) {
            // The same file can turn up in more than one of the three lists; once refused, its
            // header is not read again.
            if (!path.endsWith(QStringView(kGgufSuffix), Qt::CaseInsensitive) || refusals.contains(path))
                return;
            if (QString why = GgufHeader::refusal(path); !why.isEmpty())
                refusals.insert(path, std::move(why));
        };
        for (const auto &[name, size] : listing.plainFiles)
            check(folder + u'/' + name);
        for (auto it = listing.measured.cbegin(); it != listing.measured.cend(); ++it)
            check(folder + u'/' + it.key());
        // Imported files need not lie in the models folder, so their paths come from the import
        // map, by model id, and not from folder and name.
        for (auto it = listing.importedSizes.cbegin(); it != listing.importedSizes.cend(); ++it)
            check(imported.value(it.key()));
        return refusals;
    }

    // A file the loader refuses is never the automatic choice.
    void dropRefusedChoices(ModelsScanDraft &draft, const HeaderRefusals &refusals)
    {
        // Clears the score and nothing else: the finding stays in the draft, so the file still
        // counts as downloaded and can be shown as unloadable.
        const auto drop = [&](ModelFileFinding &finding) {
            if (finding.bestScore && refusals.contains(finding.path))
                finding.bestScore.reset();
        };
        for (std::optional<ModelFileFinding> &finding : draft.copiedFindings)
            if (finding)
                drop(*finding);
        for (ScannedModelEntry &entry : draft.scanned)
            drop(entry.finding);
    }
}

// A copy of the figures at this moment, so that the free functions of shell/models can judge a
// model without knowing the shell.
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
    // The leading :: is needed here and in the three methods below: the plain name would find the
    // member itself, which hides the free function.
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
    // Without a sandbox folder there is no models folder to rely on. Callers get nullopt and must
    // handle it: the scan, for one, then ends at once without reading anything.
    if (!sandboxDir || sandboxDir->isEmpty())
        return std::nullopt;
    return modelsDirPath();
}

// Builds the path without checking that the file exists. For a file in the models folder it is
// folder, slash and name, the same form checkModelHeaders() uses for its keys; the two must stay
// alike.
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
        // The running scan may have read the folder before the change this request is about, so
        // its callback waits for a further scan. Three requests during one scan lead to one more
        // scan, after which all three callbacks run.
        hub.scanRerun = true;
        if (done)
            hub.rerunWaiters.append(std::move(done));
        return;
    }
    const std::optional<QString> folder = trustedModelsDirPath();
    // The callback runs at once, inside this call, so a caller waiting for the scan is not left
    // hanging when there is nothing to scan.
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
        HeaderRefusals refusals;
    };
    const HubCatalogue &catalogue = kVerifiedHubModels();
    auto promise = std::make_shared<QPromise<ScanRead>>();
    QFuture<ScanRead> read = promise->future();
    promise->start();
    // Attached before the read starts, so the results always arrive through
    // the event loop, never inside this call.
    read.then(this, [this, dir = *folder](const QFuture<ScanRead> &scanned) {
        // A read without a result publishes nothing, but finishModelsScan() stands outside this
        // check and the guard: if it were skipped, scanRunning would stay true and later requests
        // would only queue up.
        if (scanned.resultCount() > 0)
            ErrorHooks::runGuarded([&] {
                const ScanRead &scan = scanned.result();
                publishModelsScan(scan.listing, scan.draft, dir, scan.refusals);
            });
        finishModelsScan();
    });
    // Off the UI thread: the folder may lie on a slow disk and hold thousands of models.
    QThreadPool::globalInstance()->start([promise, dir = *folder, copy = catalogue.entries(), mark = catalogue.mark(),
                                          imported = hub.importedPaths, refused = hub.engineRefusals] {
        // Works on values captured when the scan was asked for. The live catalogue and the
        // bookkeeping belong to the UI thread and may change meanwhile, so they must not be read
        // from here.
        QStringList names;
        names.reserve(copy.size());
        for (const HubModelSpec &spec : copy)
            names.append(spec.fileName);
        ScanRead scan {.listing = readModelsFolder(dir, names, imported), .draft = {}, .refusals = {}};
        scan.draft = draftModelsScan(scan.listing, copy, mark, dir);
        scan.refusals = checkModelHeaders(scan.listing, dir, imported);
        // Files the engine refused at a load stay refused while they are there.
        for (auto it = refused.cbegin(); it != refused.cend(); ++it)
            if (!scan.refusals.contains(it.key()) && QFileInfo(it.key()).isFile())
                scan.refusals.insert(it.key(), it.value());
        // Has to follow the merge above: otherwise a file whose header looks fine but which the
        // engine refused would keep its score and could be chosen automatically.
        dropRefusedChoices(scan.draft, scan.refusals);
        promise->addResult(std::move(scan));
        promise->finish();
    });
}

void CorvaneMainShellState::publishModelsScan(const ModelsFolderListing &listing, const ModelsScanDraft &draft,
                                              const QString &folder, const QHash<QString, QString> &refusals)
{
    // A folder that could not be made, or a view gone meanwhile: the last
    // results stay.
    if (!listing.folderReady || !m_shown)
        return;
    // Settles the draft against the catalogue as it is now, since entries may have been added or
    // changed while the thread was reading.
    ModelsScanResult result = settleModelsScan(listing, draft, kVerifiedHubModels(), folder, m_modelHub->importedPaths);
    // Drafted from another catalogue, the choice was made again here.
    if (result.bestModelPath && refusals.contains(*result.bestModelPath))
        result.bestModelPath.reset();
    bestModelPath = result.bestModelPath;
    downloadedModels = std::move(result.downloaded);
    // Built anew with every published scan, so a file that was replaced by a loadable one loses
    // its mark.
    unloadableModels.clear();
    if (!refusals.isEmpty())
    {
        for (const HubModelSpec &spec : kVerifiedHubModels().entries())
        {
            if (!downloadedModels.contains(spec.modelId))
                continue;
            // Refusals are kept by path, the shell's marks by model id. The lookup works because
            // modelPathFor() gives the very string the header check used, be it a folder path or
            // an import's own path.
            if (const auto why = refusals.constFind(modelPathFor(spec)); why != refusals.cend())
                unloadableModels.insert(spec.modelId, *why);
        }
    }
    // The council is seeded from the files that can load.
    DownloadedModels loadable;
    if (unloadableModels.isEmpty())
        loadable = downloadedModels;
    else
        for (const auto &[modelId, size] : downloadedModels.entries())
            if (!unloadableModels.contains(modelId))
                loadable.insert(modelId, size);
    // A selection made before a file turned out unloadable lets go of it.
    for (auto it = unloadableModels.cbegin(); it != unloadableModels.cend(); ++it)
        selectedLegIds.removeAll(it.key());
    if (reconcilerId && unloadableModels.contains(*reconcilerId))
        reconcilerId.reset();
    // Seeding happens at the first scan that finds a loadable model; an empty folder leaves the
    // flag down for a later scan. Once it is up, later scans leave the user's selection alone,
    // apart from the unloadable models removed above.
    if (!legsSeeded && !loadable.isEmpty())
    {
        legsSeeded = true;
        if (const std::optional<MultiLegSeed> seed = seedMultiLegSelection(
                kVerifiedHubModels().entries(), loadable, rigFigures(), selectedLegIds))
        {
            reconcilerId = seed->reconcilerId;
            selectedLegIds = seed->legIds;
        }
    }
    requestUpdate();
}

void CorvaneMainShellState::noteUnloadableFile(const LoadFailure &failure)
{
    // Only the file's own fault marks it: a lack of memory is not.
    constexpr int kNotLoadable = -2;
    // Either sign is enough: a header the check refuses, whatever the code, or code -2 with a
    // header that looks fine. With a good header and code 0 or -3, say, nothing is marked.
    const QString header = GgufHeader::refusal(failure.path);
    if (header.isEmpty() && failure.code != kNotLoadable)
        return;
    const QString why = loadFailureReason(failure);
    // Kept for the scans to come, which merge it into their refusals. The loop below applies the
    // same mark to the current lists, so that the file drops out without waiting for a scan.
    m_modelHub->engineRefusals.insert(failure.path, why);
    for (const HubModelSpec &spec : kVerifiedHubModels().entries())
    {
        if (downloadedModels.contains(spec.modelId) && modelPathFor(spec) == failure.path)
        {
            unloadableModels.insert(spec.modelId, why);
            selectedLegIds.removeAll(spec.modelId);
            if (reconcilerId == spec.modelId)
                reconcilerId.reset();
        }
    }
    // No other file is chosen in its place here; that is left to the next published scan.
    if (bestModelPath == failure.path)
        bestModelPath.reset();
}

void CorvaneMainShellState::finishModelsScan()
{
    ModelHubBookkeeping &hub = *m_modelHub;
    hub.scanRunning = false;
    // The list is taken out before any callback runs, so a callback that asks for a scan adds to a
    // fresh list and not to the one being walked.
    const QList<std::function<void()>> waiters = std::exchange(hub.scanWaiters, {});
    if (hub.scanRerun)
    {
        hub.scanRerun = false;
        // The lock is already released, so this starts a new scan. The callbacks that waited for
        // it travel as one: requests B and C made during scan A both run when the scan started
        // here ends.
        scanDownloadedModels([next = std::exchange(hub.rerunWaiters, {})] {
            for (const auto &waiter : next)
                waiter();
        });
    }
    for (const auto &waiter : waiters)
        ErrorHooks::runGuarded(waiter);
}

// True means that the worker took the request, not that the model is loaded: modelLoading stays up
// until the worker's reply is handled. A false return leaves the loading flags as they were.
bool CorvaneMainShellState::activateModelPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    // A load under way or an answer being generated turns the request down without a banner; a
    // missing file, below, is told to the user.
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
    // Touched only when this activation brings a secondary model. Otherwise the flag may belong to
    // a mount the user started through mountProxyPath(), and clearing it on failure would end that
    // one's busy state too.
    if (proxy)
        proxyLoading = true;
    statusBanner.reset();
    requestUpdate();
    syncKeepActive();
    // The flags are raised and shown before the call, so the interface is already busy when the
    // worker gets the request. A refusal has to undo each of them and let keep-awake follow.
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
    // Assigned either way, so an activation without a secondary model also ends the watch left by
    // an earlier one. watchAutoProxyReply() then waits for this load's own `loaded` before it
    // counts other replies.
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
    // The main model has priority over the secondary one: mounting its file a second time is
    // refused here, while activateModelPath() unloads the secondary model when its file is to
    // become the main one.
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
    // While an answer is being generated the secondary model stays. True means that the unload was
    // asked for, even when none was loaded.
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
    // Must be read before the unload calls, since it looks at loadedModel and loadedProxy, which
    // may change through them. The closing notice uses it.
    const bool wasLoaded = !modelInUseLine(spec).isEmpty();
    if (loadedModel && isLoadedAsFile(loadedModel->filePath, spec.fileName))
        worker().unloadModel();
    if (loadedProxy && isLoadedAsFile(loadedProxy->filePath, spec.fileName))
        worker().unloadProxy();
    // Taken while the import entry still exists, because the list depends on the imported path. An
    // empty list means that no file is to be deleted and the model is merely dropped from the hub.
    const QStringList files = removableModelFiles(spec, trustedModelsDirPath(), m_modelHub->importedPaths.value(spec.modelId));
    for (const QString &file : files)
    {
        m_modelHub->engineRefusals.remove(file);
        QFile target(file);
        // A file that is already gone counts as deleted, and the loop goes on with the rest.
        if (!target.exists())
            continue;
        if (!target.remove())
        {
            // The error hook records it; the user is told it is still there.
            ErrorHooks::reportZoneCrash(u"Could not delete "_s + file + u": "_s + target.errorString());
            emit noticeRequested(QString::fromUtf16(ModelNoticeText::notDeleted).arg(lastPathSegment(file), target.errorString()),
                                 kDeletionNoticeMs);
            // Stops at the first file that will not go. The import entry is still in place, so the
            // model stays in the hub and its deletion can be asked for again; files removed
            // earlier in the loop are not brought back.
            return;
        }
    }
    // An imported file that stays where it lies leaves the hub: the scan
    // looks for it no more.
    if (m_modelHub->importedPaths.remove(spec.modelId))
        rememberModels();
    // The notices name the file; an entry without a file name is called by its title instead.
    const QString name = spec.fileName.isEmpty() ? spec.title : spec.fileName;
    const QString done =
        QString::fromUtf16(files.isEmpty() ? ModelNoticeText::forgotten : ModelNoticeText::deleted).arg(name);
    emit noticeRequested(wasLoaded ? done + QStringView(ModelNoticeText::wasUnloaded) : done, kDeletionNoticeMs);
    m_parts->refreshDeviceAndStorage();
}

ModelRemovalQuestion CorvaneMainShellState::deleteModelQuestion(const HubModelSpec &spec) const
{
    const std::optional<QString> imported = m_modelHub->importedPaths.contains(spec.modelId)
                                                ? std::optional(m_modelHub->importedPaths.value(spec.modelId))
                                                : std::nullopt;
    const qint64 recorded = downloadedModels.value(spec.modelId);
    // The size recorded for the file on disk is preferred. When it is 0, the catalogue's size
    // stands in: recorded 0 and catalogue 4000000000 asks about 4000000000 bytes.
    ModelRemovalQuestion question = modelRemovalQuestion(spec, recorded > 0 ? recorded : spec.sizeBytes,
                                                         removableModelFiles(spec, trustedModelsDirPath(), imported),
                                                         imported);
    // In use: said before the user decides, since going ahead unloads it.
    if (const QString inUse = modelInUseLine(spec); !inUse.isEmpty())
        question.text += u"\n\n"_s + inUse;
    return question;
}

// Compares by file name, not by model id. deleteModel() takes any non-empty line as "was loaded",
// so each way of being in use must return a text.
QString CorvaneMainShellState::modelInUseLine(const HubModelSpec &spec) const
{
    const bool main = loadedModel && isLoadedAsFile(loadedModel->filePath, spec.fileName);
    const bool secondary = loadedProxy && isLoadedAsFile(loadedProxy->filePath, spec.fileName);
    if (main && secondary)
        return QString::fromUtf16(ModelNoticeText::inUseBoth);
    if (main)
        return QString::fromUtf16(ModelNoticeText::inUseMain);
    if (secondary)
        return QString::fromUtf16(ModelNoticeText::inUseSecondary);
    return {};
}

void CorvaneMainShellState::importByomLocalGguf(std::function<void()> done)
{
    // The user may take long to pick a file, and the shell can be destroyed before the reply. The
    // pointer is then null, and neither the import nor the callback runs.
    QPointer<CorvaneMainShellState> alive(this);
    deviceChannel().invokeMethod(u"pickLocalGgufFile"_s, QVariant(),
                                 [this, alive, done = std::move(done)](const DeviceReply &reply) {
                                     if (!alive)
                                         return;
                                     // Caught here so that the callback below runs after a failed
                                     // import as well.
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
    // Only a map whose "ok" is true goes on. Anything else ends without a notice, because giving
    // up the choice is no failure.
    if (!reply.isSuccess() || reply.value.typeId() != QMetaType::QVariantMap || answer.value(u"ok"_s) != QVariant(true))
        return;
    const QString path = answer.value(u"path"_s).toString().trimmed();
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return;

    const QString fileName = lastPathSegment(path);
    // The entry must exist before the activation below, so that the file is already known to the
    // hub when its load starts.
    if (!addImportedEntry(path, file.size()))
        return failed(u"\"%1\" cannot be used as a model name"_s.arg(fileName));
    rememberModels();
    if (loadPathInput)
        loadPathInput->setPlainText(path);
    activateModelPath(path);
    // Checked again after the activation: the import itself is done and remembered by now, and
    // only the tab change and the notice need a view.
    if (!m_shown)
        return;
    setTabIndex(0);
    requestUpdate();
    emit noticeRequested(QStringView(kImportMounted) + fileName, kImportMountedMs);
}

// Gives the file an id and records its path and size under it. It returns nullopt when the
// catalogue does not take the entry, and then nothing is recorded.
std::optional<QString> CorvaneMainShellState::addImportedEntry(const QString &path, qint64 sizeBytes)
{
    const QString fileName = lastPathSegment(path);
    HubModelSpec spec = byomModelSpec(path, fileName, sizeBytes);
    HubCatalogue &catalogue = kVerifiedHubModels();
    // Names are compared without regard to case, so "Model.GGUF" finds an entry for "model.gguf"
    // and does not add a second one.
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
        // The known id is used again, so picking the same file name from another folder moves the
        // entry to the new path. If the name belongs to an entry that is no import, neither branch
        // applies: that entry stays as it is and the path is kept under the id from
        // byomModelSpec().
        spec.modelId = same->modelId; // imported before (this run or an earlier one)
    }
    m_modelHub->importedPaths.insert(spec.modelId, path);
    downloadedModels.insert(spec.modelId, sizeBytes);
    return spec.modelId;
}

void CorvaneMainShellState::recallModels()
{
    ModelHubBookkeeping &hub = *m_modelHub;
    // A call before the sandbox folder is known leaves the flag down, so a later call can still do
    // the work; after that it runs no more.
    if (hub.modelsRecalled || !sandboxDir || sandboxDir->isEmpty())
        return;
    // rememberModels() writes nothing until this is set. Otherwise an early save could replace the
    // stored list with one from which the earlier imports are missing.
    hub.modelsRecalled = true;
    const ModelMemory memory = readModelMemory(*sandboxDir);
    // Newest first, as the hub shows them: the oldest goes in first.
    for (auto path = memory.imported.crbegin(); path != memory.imported.crend(); ++path)
    {
        // A file that is not there now is passed over. The next save lists the current imports
        // alone, so it then drops out of the memory too.
        if (const QFileInfo file(*path); file.isFile())
            addImportedEntry(*path, file.size());
    }
    hub.lastLoadedPath = memory.lastLoaded;
    hub.reloadPending = memory.lastLoaded.has_value();
}

void CorvaneMainShellState::reloadLastModel()
{
    ModelHubBookkeeping &hub = *m_modelHub;
    // The exchange comes first, so the one attempt is used up even when another condition stops
    // it: if a model is already loading, this returns, and a later call does not load the old
    // model over the user's choice.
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
        // Walks the catalogue, not the map, because its order is the one recallModels() restores.
        // The contains() check keeps a path held under two ids from being saved twice.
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
    // A hash has no fixed order; sorting keeps these paths in the same order from one save to the
    // next.
    others.sort();
    memory.imported += others;
    memory.lastLoaded = hub.lastLoadedPath;
    writeModelMemory(*sandboxDir, memory);
}

void CorvaneMainShellState::rememberLoadedModel(const QString &path)
{
    // Loading the same model again changes nothing, so the file is not written again.
    if (m_modelHub->lastLoadedPath == path)
        return;
    m_modelHub->lastLoadedPath = path;
    rememberModels();
}

// Follows the replies to an activation with a secondary model. The usual course is `loaded`, which
// starts the timer, then proxy_loaded, which ends the wait; any other reply after `loaded` means
// that the secondary model did not come.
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
            // Tells this wait from earlier ones. If wait 1 is over and a second activation has
            // made the tag 2, the first timer still fires, finds 1 against 2 and leaves the second
            // wait alone.
            const quint64 tag = ++hub.autoProxyWaitTag;
            QTimer::singleShot(kAutoProxyWaitMs, this, [this, tag] {
                if (m_modelHub->autoProxyAwaited && m_modelHub->autoProxyWaitTag == tag)
                    endAutoProxyWait();
            });
        }
        else if (type == WorkerReply::LoadError || type == WorkerReply::Error)
            hub.autoProxyAwaited = false; // the main load failed; its handler clears the flags
        // Until `loaded` arrives, replies of other types say nothing about the secondary model, so
        // the wait goes on.
        return;
    }
    // The worker sends proxy_loaded right after loaded, or nothing.
    endAutoProxyWait();
}

void CorvaneMainShellState::endAutoProxyWait()
{
    m_modelHub->autoProxyAwaited = false;
    // The flag may be down already; then there is nothing to repaint, and keep-awake needs no
    // change.
    if (!proxyLoading)
        return;
    proxyLoading = false;
    requestUpdate();
    syncKeepActive();
}
