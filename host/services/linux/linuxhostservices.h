#pragma once

#include "../hostservices.h"
#include "drivesandbox.h"
#include "linuxcpuinfo.h"
#include "linuxdiskspace.h"
#include "linuxgpuinfo.h"
#include "linuxmemoryinfo.h"
#include "linuxprocesslist.h"
#include "settingsbootshell.h"
#include "systemclock.h"

// Owns the Linux backing of every host service.
class LinuxHostServices
{
    Q_DISABLE_COPY_MOVE(LinuxHostServices)

public:
    LinuxHostServices(const HostSettings &settings, const QString &hostExecutablePath);

    const HostServices &Services() const { return m_services; }

private:
    DriveSandbox m_sandbox;
    LinuxDiskSpace m_disk;
    LinuxMemoryInfo m_memory;
    LinuxCpuInfo m_cpu;
    LinuxGpuInfo m_gpu;
    LinuxProcessList m_processes;
    SettingsBootShell m_bootShell;
    SystemClock m_clock;
    HostServices m_services;
};
