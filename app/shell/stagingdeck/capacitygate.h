#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "hub/downloadedmodels.h"
#include "hub/hubmodelspec.h"
#include "shell/models/rigfit.h"

// The multi-leg capacity gate: what the selected legs and reconciler take of
// the AI RAM budget, and which further models no longer fit. Pure functions
// of the figures given; all sizes in GiB.
namespace CapacityGate
{
    // A model locks once its charge exceeds what remains by more than this.
    inline constexpr double kLockSlackGb = 0.02;
    // The reserve slider: 1.0 GiB and 25 steps of 0.5 GiB.
    inline constexpr double kReserveMinGb = 1.0;
    inline constexpr double kReserveStepGb = 0.5;
    inline constexpr int kReserveSteps = 25;
    // Fills above this are drawn in the warning colour.
    inline constexpr double kWarnFill = 0.9;

    struct Figures
    {
        double budgetGb = 0.0;
        double selectedGb = 0.0;
        double remainingGb = 0.0;
        double fill = 0.0; // selected / budget, 0..1
    };

    struct Selection
    {
        const HubModelList &catalogue;
        const DownloadedModels &downloaded;
        RigFigures rig; // carries the reconciler
        const QStringList &legIds;
    };

    // Each leg counted once, at the reconciler rate when it is the
    // reconciler too; an unknown identifier adds nothing; then the
    // reconciler when it is not among the legs.
    double selectedTotalGb(const Selection &selection);
    Figures figures(const Selection &selection);

    // A pick never locks; anything else locks when it no longer fits.
    bool isLocked(bool isPicked, double chargeGb, double remainingGb);

    // The legs with `modelId` added at the end (once) or removed.
    QStringList withLeg(const QStringList &legIds, const QString &modelId, bool selected);

    // The slider's step for a reserve (clamped to the slider's range), and back.
    int sliderStepForReserve(double reserveGb);
    double reserveForSliderStep(int step);
    // What the reserve leaves room for on the host.
    QString reserveProfile(double reserveGb);
}
