#pragma once

#include <QString>
#include <QStringList>

#include "../gpuinfo.h"

// Display adapters from the DRM devices in sysfs (card0, card1, ...), named
// by the NVIDIA driver's own report when it is loaded, else by the pci.ids
// database, else by their PCI ids and driver. Generic framebuffer drivers are
// marked basic.
class LinuxGpuInfo final : public IGpuInfo
{
public:
    struct Paths
    {
        QString drmClass = QStringLiteral("/sys/class/drm");
        QString nvidiaGpus = QStringLiteral("/proc/driver/nvidia/gpus");
        QStringList pciIds = {QStringLiteral("/usr/share/misc/pci.ids"), QStringLiteral("/usr/share/hwdata/pci.ids")};
    };

    LinuxGpuInfo();
    explicit LinuxGpuInfo(const Paths &paths);
    QList<DisplayAdapter> ListDisplayAdapters() const override;

private:
    QString NameFromNvidiaDriver(const QString &pciAddress) const;
    QString NameFromPciIds(quint16 vendor, quint16 device) const;

    Paths m_paths;
};
