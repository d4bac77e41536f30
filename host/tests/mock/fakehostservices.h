#pragma once

#include <QStringList>

#include "services/bootshell.h"
#include "services/clock.h"
#include "services/cpuinfo.h"
#include "services/diskspace.h"
#include "services/gpuinfo.h"
#include "services/hostservices.h"
#include "services/memoryinfo.h"
#include "services/processlist.h"
#include "services/sandbox.h"

// Every host service with figures a test sets directly.
struct FakeHostServices
    : IBootShell
    , IClock
    , ICpuInfo
    , IDiskSpace
    , IGpuInfo
    , IMemoryInfo
    , IProcessList
    , ISandbox
{
    QString sandboxRoot = QStringLiteral("/fake/CorvaneOS");
    DiskFigures diskFigures {111, 222};
    mutable QString diskQueriedFor;
    MemoryFigures memoryFigures {333, 444};
    QByteArray rawBrand = "  Fake CPU 9000 \t";
    int threads = 16;
    QList<DisplayAdapter> adapters {{QStringLiteral("Fake GeForce"), false}};
    QStringList runningProcesses {QStringLiteral("plasmashell")};
    mutable int processListReads = 0;
    bool bootShell = true;
    qint64 seconds = 1700000000;

    bool IsHostBootShell() const override { return bootShell; }
    qint64 CurrentSecondsSinceEpoch() const override { return seconds; }
    QByteArray ReadRawBrand() const override { return rawBrand; }
    int LogicalProcessorCount() const override { return threads; }
    DiskFigures QueryDiskSpace(const QString &path) const override
    {
        diskQueriedFor = path;
        return diskFigures;
    }
    QList<DisplayAdapter> ListDisplayAdapters() const override { return adapters; }
    MemoryFigures ReadMemory() const override { return memoryFigures; }
    bool IsAnyProcessRunning(const QStringList &names) const override
    {
        ++processListReads;
        for (const QString &name : names)
        {
            if (runningProcesses.contains(name, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
    QString ResolveSandboxRoot() const override { return sandboxRoot; }

    HostServices Services() const { return {*this, *this, *this, *this, *this, *this, *this, *this}; }
};
