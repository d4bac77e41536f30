#pragma once

#include <QList>
#include <QString>

#include "gpuinfo.h"

// The first adapter whose name holds a vendor word (case-sensitive: NVIDIA,
// GeForce, RTX, GTX, Radeon), else the last adapter that is neither unnamed
// nor basic, else the fallback name.
QString ChooseGpuName(const QList<DisplayAdapter> &adapters);

QString ReadGpuName(const IGpuInfo &gpu);
