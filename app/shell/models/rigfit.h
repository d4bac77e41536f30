#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

#include "hub/downloadedmodels.h"
#include "hub/hubmodelspec.h"

// Whether a catalogue model fits this machine, how fast it will run, and the
// RAM the multi-leg selection charges it. Pure functions of the figures
// below; all sizes in GiB.

// The shell's figures the estimates read.
struct RigFigures
{
    qint64 totalRamBytes = 0; // 0: the host gave none
    qint64 availRamBytes = 0;
    double hostRamReserveGb = 3.5;
    bool relayMode = true;
    std::optional<QString> reconcilerId;
    double rigDiskMbPerSec = 0.0; // 0 before a rig scan
};

struct FitVerdict
{
    QString label;      // coloured symbol, verdict and, where known, a speed
    quint32 colour = 0; // ARGB; the views tint the row with it
    QString note;       // one explanatory sentence
};

// Total and available RAM in GiB; 16 and 8 while the host gave none.
double rigTotalRamGb(const RigFigures &rig);
double rigAvailRamGb(const RigFigures &rig);

// The RAM the system's models may take: total less the host's reserve, cut
// to what is available (plus headroom), but never below 85 % of that.
double aiRamBudgetGb(const RigFigures &rig);

// The RAM a model keeps hot, from its recorded size when it has one.
double estimateModelHotRamGb(const HubModelSpec &spec, const DownloadedModels &downloaded);
// What the multi-leg selection charges the model against the budget.
double estimateModelRamGb(const HubModelSpec &spec, const DownloadedModels &downloaded, const RigFigures &rig);
// The first of four cases that applies: the two giant models, models streamed
// from disk (or too big), models that fit in RAM.
FitVerdict classifyModelForRig(const HubModelSpec &spec, const DownloadedModels &downloaded, const RigFigures &rig);
