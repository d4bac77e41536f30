#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "gpuinfo.h"

// The first adapter whose name holds a vendor word (case-sensitive: NVIDIA,
// GeForce, RTX, GTX, Radeon), else the last adapter that is neither unnamed
// nor basic, else none.
std::optional<DisplayAdapter> ChooseGpu(const QList<DisplayAdapter> &adapters);

// The chosen adapter's name, else the text that says there is no GPU.
QString ChooseGpuName(const QList<DisplayAdapter> &adapters);

// The graphics figures the statistics report: the chosen adapter's name and
// video memory (0 when there is none or it is not reported).
struct GpuFigures
{
    QString name;
    qint64 vramBytes = 0;
};
GpuFigures ReadGpu(const IGpuInfo &gpu);
