#include "systemstatistics.h"

#include "bootshell.h"
#include "clock.h"
#include "cpubrand.h"
#include "desktopshell.h"
#include "diskspace.h"
#include "gpuselection.h"
#include "memoryinfo.h"
#include "sandbox.h"
#include "statisticstexts.h"

QVariantMap CollectSystemStatistics(const HostServices &services)
{
    const QString root = services.sandbox.ResolveSandboxRoot();
    const DiskFigures disk = services.disk.QueryDiskSpace(root);
    const MemoryFigures memory = services.memory.ReadMemory();
    const int threads = services.cpu.LogicalProcessorCount();
    const QString cpuBrand = ReadCpuBrand(services.cpu);
    const GpuFigures gpu = ReadGpu(services.gpu);
    const qint64 seconds = services.clock.CurrentSecondsSinceEpoch();
    const bool bootShell = services.bootShell.IsHostBootShell();
    const bool desktopShellRunning = IsDesktopShellRunning(services.processes);

    // The integer widths are part of the reply: counts of bytes and the time
    // go out as 64-bit values, the thread count as a 32-bit one.
    return {
        {QStringLiteral("sandboxDir"), root},
        {QStringLiteral("deviceModel"), QLatin1String(StatisticsTexts::DeviceModelPrefix) + QString::number(threads)
                                            + QLatin1String(StatisticsTexts::DeviceModelSuffix)},
        {QStringLiteral("socModel"), cpuBrand},
        {QStringLiteral("gpuModel"), gpu.name},
        // What the driver reports, not the Windows build's fixed 2 GiB: 0
        // (shown as shared memory) when there is no figure to report.
        {QStringLiteral("gpuVramBytes"), qlonglong(gpu.vramBytes)},
        {QStringLiteral("androidRelease"), QString::fromLatin1(StatisticsTexts::Release)},
        {QStringLiteral("freeUfsBytes"), qlonglong(disk.freeBytes)},
        {QStringLiteral("totalUfsBytes"), qlonglong(disk.totalBytes)},
        {QStringLiteral("availRamBytes"), qlonglong(memory.availableBytes)},
        {QStringLiteral("totalRamBytes"), qlonglong(memory.totalBytes)},
        {QStringLiteral("cpuThreads"), int(threads)},
        {QStringLiteral("explorerRunning"), desktopShellRunning},
        {QStringLiteral("stagingBootActive"), bootShell},
        {QStringLiteral("isBootShell"), bootShell},
        {QStringLiteral("t_0"), qlonglong(seconds * 1000)},
    };
}
