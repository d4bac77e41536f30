/*
 * Turns the machine's figures and a model's size into a RAM budget, a RAM charge and a coloured
 * verdict. classifyModelForRig ties the rest together: it computes budget and charge, then tries
 * its cases from the biggest model down and returns at the first match. Nothing is kept between
 * calls, so a result depends only on the arguments and the table's constants.
 */
#include "shell/models/rigfit.h"

#include <algorithm>

#include "common/fixedpoint.h"
#include "shell/models/rigfittable.h"

using namespace RigFitTable;

double rigTotalRamGb(const RigFigures &rig)
{
    return rig.totalRamBytes < 1 ? kDefaultTotalGb : double(rig.totalRamBytes) / kBytesPerGib;
}

double rigAvailRamGb(const RigFigures &rig)
{
    return rig.availRamBytes < 1 ? kDefaultAvailGb : double(rig.availRamBytes) / kBytesPerGib;
}

namespace
{
    double totalGb(const RigFigures &rig)
    {
        return rigTotalRamGb(rig);
    }

    double availGb(const RigFigures &rig)
    {
        return rigAvailRamGb(rig);
    }

    QString text(const char16_t *tmpl)
    {
        return QString::fromUtf16(tmpl);
    }

    FitVerdict verdict(QString label, quint32 colour, QString note)
    {
        return {std::move(label), colour, std::move(note)};
    }
}

// With 16 GiB total, 8 available and 3.5 reserved, the base is 12.5; 8 + 2.5 = 10.5 lies under the
// floor of 0.85 * 12.5, so the budget is 10.625. A reserve above the total still leaves a base of
// 1.2.
double aiRamBudgetGb(const RigFigures &rig)
{
    const double base = std::max(totalGb(rig) - rig.hostRamReserveGb, kMinBaseGb);
    return std::min(base, std::max(kBudgetFloorShare * base, availGb(rig) + kAvailHeadroomGb));
}

double estimateModelHotRamGb(const HubModelSpec &spec, const DownloadedModels &downloaded)
{
    const qint64 bytes = downloaded.contains(spec.modelId) ? downloaded.value(spec.modelId) : spec.sizeBytes;
    const double x = double(bytes) / kBytesPerGib;
    // 3 GiB gives 1.15 * 3 + 0.18 = 3.63, while 10 GiB gives only 0.14 * 10 + 1.45 = 2.85.
    if (x < kHotKneeGb)
        return kSmallScale * x + kSmallOffsetGb;
    return std::min(x, kLargeScale * x + kLargeOffsetGb);
}

double estimateModelRamGb(const HubModelSpec &spec, const DownloadedModels &downloaded, const RigFigures &rig)
{
    const double hot = estimateModelHotRamGb(spec, downloaded);
    // A hot figure of 3.63 is charged in full with relay mode off, else as about 2.61 for the
    // reconciler and 1.62 for another leg.
    if (!rig.relayMode)
        return hot;
    if (rig.reconcilerId && spec.modelId == *rig.reconcilerId)
        return kReconcilerShare * hot;
    return kLegShare * hot + kLegOffsetGb;
}

FitVerdict classifyModelForRig(const HubModelSpec &spec, const DownloadedModels &downloaded, const RigFigures &rig)
{
    const double total = totalGb(rig);
    const double budget = aiRamBudgetGb(rig);
    const double need = estimateModelRamGb(spec, downloaded, rig);
    // The default passes the 1000 MB/s minimum, so before a scan total RAM alone decides whether
    // the two biggest cases stream.
    const double disk = rig.rigDiskMbPerSec > 0 ? rig.rigDiskMbPerSec : kDefaultDiskMbPerSec;
    // The catalogue's size, not the recorded one: a partial file is judged as the whole.
    const double size = double(spec.sizeBytes) / kBytesPerGib;

    // Must come before the 235B test, which a size of 180 or more would also match.
    if (spec.modelId == QLatin1String(kKimiId) || size >= kKimiMinSizeGb)
    {
        if (total < kKimiMinTotalGb || disk < kStreamMinDiskMbPerSec)
            return verdict(text(kKimiNeedsLabel), kOrange, text(kKimiNeedsNote).arg(formatFixed(total, 0)));
        const double speed = std::clamp(disk / kKimiDiskDivisor, kKimiMinTokPerSec, kKimiMaxTokPerSec);
        return verdict(text(kKimiStreamLabel).arg(formatFixed(speed, 1)), kBlue,
                       text(kKimiStreamNote).arg(formatFixed(size, 0), formatFixed(total, 0)));
    }
    if (spec.modelId == QLatin1String(kQwen235Id) || size >= kQwen235MinSizeGb)
    {
        if (total < kQwen235MinTotalGb || disk < kStreamMinDiskMbPerSec)
            return verdict(text(kQwen235NeedsLabel), kOrange, text(kQwen235NeedsNote));
        const double speed = std::clamp(disk / kQwen235DiskDivisor, kQwen235MinTokPerSec, kQwen235MaxTokPerSec);
        return verdict(text(kQwen235StreamLabel).arg(formatFixed(speed, 1)), kBlue,
                       text(kQwen235StreamNote).arg(formatFixed(size, 0), formatFixed(total, 0)));
    }
    // The whole file is compared here, but the charge below: with a budget of 10.625 a 10 GiB leg
    // is over the limit of about 9.03, yet its charge of about 1.3 fits, so it streams.
    if (size > kStreamBudgetShare * budget)
    {
        if (need > budget)
            return verdict(text(kCapacityLabel).arg(formatFixed(need, 1)), kOrange,
                           text(kCapacityNote).arg(formatFixed(budget, 1)));
        const double divisor =
            spec.modelId.contains(QLatin1String(kThirtyBMark)) ? kThirtyBDiskDivisor : kOtherDiskDivisor;
        const double speed = std::clamp(disk / divisor * kStreamScale, kStreamMinTokPerSec, kStreamMaxTokPerSec);
        return verdict(text(kStreamLabel).arg(formatFixed(speed, 1)), kBlue,
                       text(kStreamNote).arg(formatFixed(need, 2)));
    }
    // The 0.35 floor avoids dividing by a zero size. 2 GiB gives 27.5 tok/s; from about 3.93 GiB
    // up the minimum of 14 applies.
    const double speed = std::clamp(kHotSpeedGbTokPerSec / std::max(size, kHotMinSizeGb), kHotMinTokPerSec,
                                    kHotMaxTokPerSec);
    return verdict(text(kHotLabel).arg(formatFixed(speed, 0)), kGreen,
                   text(kHotNote).arg(formatFixed(need, 2), formatFixed(budget, 1)));
}
