#pragma once

#include <QString>

#include "../cpuinfo.h"

// The brand text from the processor identification instruction's extended
// leaves on x86; elsewhere the "model name" line of /proc/cpuinfo.
class LinuxCpuInfo final : public ICpuInfo
{
public:
    explicit LinuxCpuInfo(const QString &cpuinfoPath = QStringLiteral("/proc/cpuinfo"));
    QByteArray ReadRawBrand() const override;
    int LogicalProcessorCount() const override;

private:
    QString m_cpuinfoPath;
};
