#pragma once

#include <QByteArray>
#include <QString>

#include "cpuinfo.h"

// The brand text up to its first NUL, without leading and trailing blanks and
// tabs; the fallback name when nothing is left.
QString NormalizeCpuBrand(const QByteArray &raw);

QString ReadCpuBrand(const ICpuInfo &cpu);
