#pragma once

#include <QString>

#include "../memoryinfo.h"

// Reads /proc/meminfo; MemAvailable is the closest kin of "available physical
// memory" (it counts reclaimable caches, as the standby list does).
class LinuxMemoryInfo final : public IMemoryInfo
{
public:
    explicit LinuxMemoryInfo(const QString &meminfoPath = QStringLiteral("/proc/meminfo"));
    MemoryFigures ReadMemory() const override;

private:
    QString m_path;
};
