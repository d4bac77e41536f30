/*
 * Adds up the estimated RAM of the picked legs and the reconciler, sets it against the AI budget
 * and turns the result into totals, locks and slider positions. figures() builds on
 * selectedTotalGb(), and its remainingGb is the kind of value isLocked() takes as its last
 * argument. A result describes the Selection it came from and has to be computed again when that
 * changes.
 */
#include "shell/stagingdeck/capacitygate.h"

#include <algorithm>
#include <cmath>

#include "shell/stagingdeck/decktexts.h"

namespace
{
    constexpr double kSovereignProfileMaxGb = 2.0;
    constexpr double kDesktopProfileMaxGb = 4.5;

    // The pointer leads into the catalogue itself, so it holds only while that list lives
    // unchanged.
    const HubModelSpec *findEntry(const HubModelList &catalogue, const QString &modelId)
    {
        const auto found = std::find_if(catalogue.cbegin(), catalogue.cend(),
                                        [&](const HubModelSpec &spec) { return spec.modelId == modelId; });
        return found == catalogue.cend() ? nullptr : &*found;
    }
}

double CapacityGate::selectedTotalGb(const Selection &selection)
{
    double total = 0.0;
    QStringList counted;
    for (const QString &id : selection.legIds)
    {
        if (counted.contains(id))
            continue;
        counted.append(id);
        if (const HubModelSpec *spec = findEntry(selection.catalogue, id))
            total += estimateModelRamGb(*spec, selection.downloaded, selection.rig);
    }
    const std::optional<QString> &reconciler = selection.rig.reconcilerId;
    if (reconciler && !counted.contains(*reconciler))
        if (const HubModelSpec *spec = findEntry(selection.catalogue, *reconciler))
            total += estimateModelRamGb(*spec, selection.downloaded, selection.rig);
    return total;
}

CapacityGate::Figures CapacityGate::figures(const Selection &selection)
{
    Figures out;
    out.budgetGb = aiRamBudgetGb(selection.rig);
    out.selectedGb = selectedTotalGb(selection);
    // With 10 GiB picked on an 8 GiB budget this gives 0 rather than -2, and fill stops at 1.
    out.remainingGb = std::max(0.0, out.budgetGb - out.selectedGb);
    out.fill = out.budgetGb > 0.0 ? std::clamp(out.selectedGb / out.budgetGb, 0.0, 1.0) : 0.0;
    return out;
}

bool CapacityGate::isLocked(bool isPicked, double chargeGb, double remainingGb)
{
    return !isPicked && chargeGb > remainingGb + kLockSlackGb;
}

QStringList CapacityGate::withLeg(const QStringList &legIds, const QString &modelId, bool selected)
{
    QStringList out = legIds;
    out.removeAll(modelId);
    if (selected)
        out.append(modelId);
    // Picking a leg again returns the list as it was, so the leg keeps its place instead of moving
    // to the end.
    return selected && legIds.contains(modelId) ? legIds : out;
}

int CapacityGate::sliderStepForReserve(double reserveGb)
{
    // A NaN would pass through std::clamp, and turning it into an int is undefined.
    if (!std::isfinite(reserveGb))
        return 0;
    // 3.3 gives 4.6, which rounds to step 5, that is 3.5 GiB.
    const double step = std::round((reserveGb - kReserveMinGb) / kReserveStepGb);
    return int(std::clamp(step, 0.0, double(kReserveSteps)));
}

double CapacityGate::reserveForSliderStep(int step)
{
    return kReserveMinGb + kReserveStepGb * std::clamp(step, 0, kReserveSteps);
}

QString CapacityGate::reserveProfile(double reserveGb)
{
    if (reserveGb <= kSovereignProfileMaxGb)
        return QString::fromUtf16(DeckText::profileSovereign);
    if (reserveGb <= kDesktopProfileMaxGb)
        return QString::fromUtf16(DeckText::profileDesktop);
    return QString::fromUtf16(DeckText::profileHeavy);
}
