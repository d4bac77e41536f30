#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "../gpuinfo.h"

// Display adapters from the DRM devices in sysfs (card0, card1, ...), named
// by the NVIDIA driver's own report when it is loaded, else by the pci.ids
// database (read once, its names kept), else by their PCI ids and driver. Generic framebuffer drivers are
// marked basic; a card whose driver reports its video memory (amdgpu) carries it.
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
    // Names for the ids not looked up before, in one read of pci.ids.
    void LearnPciNames(const QList<quint32> &ids) const;

    Paths m_paths;
    // pci.ids does not change while we run; the statistics call is on the
    // UI thread and comes again after every load or refresh.
    mutable QHash<quint32, QString> m_pciNames;
};
