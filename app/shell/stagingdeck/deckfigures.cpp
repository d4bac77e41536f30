/*
 * Turns the shell state into the texts, numbers and flags the deck displays, without changing that
 * state. Capacity runs through selection(), which packs the catalogue, downloads, rig and legs for
 * CapacityGate; the resulting Figures feed capacityLine() and fillText(), while modelCard() takes
 * the remaining GiB from its caller. gateEntries() and catalogueEntries() choose the models to
 * list and keep their results in function-local memos, the only data held here between calls.
 */
#include "shell/stagingdeck/deckfigures.h"

#include "common/fixedpoint.h"
#include "hub/cataloguelistmemo.h"
#include "hub/hubcatalogue.h"
#include "hub/hubvisibility.h"
#include "sandboxroot.h"
#include "shell/stagingdeck/decktexts.h"
#include "shell/state/corvanemainshellstate.h"

namespace
{
    constexpr double kBytesPerGib = 1073741824.0;
    // Shown when the state holds no byte count: missing available RAM reads as 8 and a missing
    // total as 16. They affect the gauge only; the gate takes its RAM from rigFigures().
    constexpr double kMissingAvailGb = 8.0;
    constexpr double kMissingTotalGb = 16.0;

    QString text(const char16_t *fixed)
    {
        return QString::fromUtf16(fixed);
    }

    // A byte count below 1 counts as missing.
    std::optional<double> gib(qint64 bytes)
    {
        if (bytes < 1)
            return std::nullopt;
        return double(bytes) / kBytesPerGib;
    }

    // The result refers to the state's own download and leg lists rather than copying them, so use
    // it within the call and do not store it.
    CapacityGate::Selection selection(const CorvaneMainShellState &state)
    {
        return {kVerifiedHubModels().entries(), state.downloadedModels, state.rigFigures(), state.selectedLegIds};
    }
}

QList<DeckFigures::Gauge> DeckFigures::rigGauges(const CorvaneMainShellState &state)
{
    // Until the host names its folder, the one the drive rule picks.
    const QString vault = state.sandboxDir && !state.sandboxDir->isEmpty() ? *state.sandboxDir
                                                                           : SandboxRootFor(DriveLayoutFromEnvironment());
    const std::optional<double> vram = gib(state.gpuVramBytes);
    QList<Gauge> gauges{
        {text(DeckText::threadsValue).arg(state.cpuThreads), state.socModel},
        {text(DeckText::ramValue)
             .arg(formatFixed(gib(state.availRamBytes).value_or(kMissingAvailGb), 1),
                  formatFixed(gib(state.totalRamBytes).value_or(kMissingTotalGb), 1)),
         text(DeckText::ramLabel)},
        {vram ? text(DeckText::vramValue).arg(formatFixed(*vram, 1)) : text(DeckText::sharedVram), gpuLabel(state)},
        {text(DeckText::diskValue)
             .arg(formatFixed(gib(state.freeUfsBytes).value_or(0.0), 0),
                  formatFixed(gib(state.totalUfsBytes).value_or(0.0), 0)),
         text(DeckText::diskLabel).arg(vault)},
    };
    // The speeds are added only once a scan is done: four gauges before, six after.
    if (state.rigScanDone)
    {
        gauges.append({text(DeckText::storageValue).arg(formatFixed(state.rigDiskMbPerSec, 0)),
                       text(state.rigUnbufferedIo ? DeckText::storageUnbuffered : DeckText::storageBuffered)});
        gauges.append({text(DeckText::computeValue).arg(formatFixed(state.rigAvx2Gops, 1)),
                       text(DeckText::computeLabel)});
    }
    return gauges;
}

QString DeckFigures::gpuLabel(const CorvaneMainShellState &state)
{
    const std::optional<LoadedModelInfo> &model = state.loadedModel;
    // A model with 20 of 33 layers on the device reads "name (20/33 layers)"; one with 0 falls
    // through to the checks below.
    if (model && model->deviceLayers > 0)
        return text(DeckText::gpuRunning)
            .arg(model->device, QString::number(model->deviceLayers), QString::number(model->deviceLayersTotal));
    // Once the engine has named its GPUs they are what computes: the host may
    // see an adapter no back end of the engine can use.
    if (!state.engineGpus)
        return state.gpuModel;
    if (state.engineGpus->isEmpty())
        return text(DeckText::noGpu);
    // A model that gets this far has no layers on a device, so the GPUs are named with the note
    // that it is on the CPU.
    return model ? text(DeckText::gpuIdle).arg(*state.engineGpus) : *state.engineGpus;
}

QString DeckFigures::scanButtonLabel(const CorvaneMainShellState &state)
{
    // A running scan outranks a finished one, so the button reads as scanning even if rigScanDone
    // is set.
    if (state.rigScanRunning)
        return text(DeckText::scanRunning);
    return text(state.rigScanDone ? DeckText::scanAgain : DeckText::scanFirst);
}

CapacityGate::Figures DeckFigures::capacity(const CorvaneMainShellState &state)
{
    return CapacityGate::figures(selection(state));
}

QString DeckFigures::capacityLine(const CapacityGate::Figures &figures)
{
    return text(DeckText::capacityLine)
        .arg(formatFixed(figures.selectedGb, 2), formatFixed(figures.budgetGb, 2), formatFixed(figures.remainingGb, 2));
}

QString DeckFigures::fillText(const CapacityGate::Figures &figures)
{
    // A fill of 0.634 reads 63%. Past the budget it stays at 100%, while capacityLine() still
    // shows the full selected amount.
    return text(DeckText::fillPercent).arg(formatFixed(figures.fill * 100.0, 0));
}

QString DeckFigures::reserveLine(const CorvaneMainShellState &state)
{
    return text(DeckText::reserveLine)
        .arg(formatFixed(state.hostRamReserveGb, 1), formatFixed(rigTotalRamGb(state.rigFigures()), 1),
             CapacityGate::reserveProfile(state.hostRamReserveGb));
}

QString DeckFigures::engageLabel(const CorvaneMainShellState &state)
{
    // Counts legs only; a reconciler that is not also a leg is left out.
    return text(DeckText::engage).arg(state.selectedLegIds.size());
}

QString DeckFigures::noModelsNote(const CorvaneMainShellState &state)
{
    return text(DeckText::noModels).arg(state.modelsDirPath());
}

QString DeckFigures::vaultHead(const CorvaneMainShellState &state, qsizetype readyCount)
{
    return text(DeckText::vaultHead).arg(state.modelsDirPath()).arg(readyCount);
}

// Each update of the deck asks for both lists; with thousands of models a
// walk of the catalogue per update stalls the window.
HubModelList DeckFigures::gateEntries(const CorvaneMainShellState &state)
{
    // The builder below reads only the two values also handed to list(), the visible models and
    // the downloads. Keep it so, as the memo is told of no other input.
    static CatalogueListMemo memo;
    const HubModelList visible = state.visibleHubModels();
    return memo.list(visible, state.downloadedModels, [&] {
        HubModelList out;
        for (const HubModelSpec &spec : visible)
            if (isSpecDownloaded(spec, state.downloadedModels))
                out.append(spec);
        return out;
    });
}

HubModelList DeckFigures::catalogueEntries(const CorvaneMainShellState &state)
{
    static CatalogueListMemo memo;
    const HubModelList &catalogue = kVerifiedHubModels().entries();
    return memo.list(catalogue, state.downloadedModels, [&] {
        HubModelList out;
        for (const HubModelSpec &spec : catalogue)
            if (!spec.url.isEmpty() || isSpecDownloaded(spec, state.downloadedModels))
                out.append(spec);
        return out;
    });
}

DeckFigures::ModelCard DeckFigures::modelCard(const CorvaneMainShellState &state, const HubModelSpec &spec,
                                              double remainingGb)
{
    ModelCard card;
    card.isLeg = state.selectedLegIds.contains(spec.modelId);
    card.isReconciler = state.reconcilerId == spec.modelId;
    const double charge = state.estimateModelRamGb(spec);
    // A picked model's charge is already part of the selected total. With a budget of 8 GiB and a
    // 5 GiB leg, 3 remain, and 5 against 3 would lock the leg if being picked did not exempt it.
    card.locked = CapacityGate::isLocked(card.isLeg || card.isReconciler, charge, remainingGb);
    // A model in both roles shows the reconciler's star; locked cannot clash with either, since a
    // pick never locks.
    card.icon = text(card.locked         ? DeckText::iconLocked
                     : card.isReconciler ? DeckText::iconReconciler
                     : card.isLeg        ? DeckText::iconLeg
                                         : DeckText::iconModel);
    // The size on disk wins over the catalogue's once the file is recorded as downloaded.
    const qint64 sizeBytes = state.downloadedModels.contains(spec.modelId) ? state.downloadedModels.value(spec.modelId)
                                                                           : spec.sizeBytes;
    card.badge = text(DeckText::modelBadge).arg(formatFixed(double(sizeBytes) / kBytesPerGib, 2), formatFixed(charge, 2));
    card.fitColour = state.classifyModelForRig(spec).colour;
    card.line = card.locked ? text(DeckText::lockedLine).arg(formatFixed(charge, 2), formatFixed(remainingGb, 2))
                            : spec.description;
    card.legLabel = text(card.isLeg ? DeckText::legSelected : card.locked ? DeckText::legLocked : DeckText::legFree);
    card.reconcilerLabel = text(card.isReconciler ? DeckText::reconcilerSelected
                                : card.locked     ? DeckText::reconcilerLocked
                                                  : DeckText::reconcilerFree);
    const bool mounted = state.loadedModel && state.loadedModel->filePath == state.modelPathFor(spec);
    card.soloLabel = text(mounted ? DeckText::soloMounted : DeckText::soloMount);
    card.soloEnabled = !state.modelLoading;
    // Must stay last: it overrides the lock, icon, line and solo flag set above, so the reason for
    // the refusal shows in place of the capacity message. The chip labels keep their earlier
    // texts, as no chip is offered when loadable is false.
    if (const auto why = state.unloadableModels.constFind(spec.modelId); why != state.unloadableModels.cend())
    {
        card.loadable = false;
        card.locked = false;
        card.icon = text(DeckText::iconUnloadable);
        card.line = text(DeckText::unloadableLine).arg(*why);
        card.soloEnabled = false;
    }
    return card;
}

// The order decides: a downloaded model is done even without an address, and an entry being
// fetched offers nothing, so GET is not shown for it meanwhile. What is left has an address, and
// only its kind separates Get from ImportLocal.
DeckFigures::CatalogueRowEnd DeckFigures::catalogueRowEnd(const CorvaneMainShellState &state,
                                                          const HubModelSpec &spec)
{
    if (isSpecDownloaded(spec, state.downloadedModels))
        return CatalogueRowEnd::Downloaded;
    if (state.downloadingId == spec.modelId || spec.url.isEmpty())
        return CatalogueRowEnd::Nothing;
    if (hasDirectDownload(spec))
        return CatalogueRowEnd::Get;
    return CatalogueRowEnd::ImportLocal;
}

QString DeckFigures::getLabel(const HubModelSpec &spec)
{
    return text(DeckText::getModel).arg(formatFixed(double(spec.sizeBytes) / kBytesPerGib, 2));
}

QString DeckFigures::bootBadge(const CorvaneMainShellState &state)
{
    return text(state.isBootShell ? DeckText::bootBadgeOn : DeckText::bootBadgeOff);
}

// With the flag set the badge reports Corvane at login, and this offers the way back to the
// standard desktop.
QString DeckFigures::bootShellTileLabel(const CorvaneMainShellState &state)
{
    return text(state.isBootShell ? DeckText::bootShellRestore : DeckText::bootShellSet);
}
