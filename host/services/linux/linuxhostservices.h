/*
 * Holds one Linux implementation per service as a plain member and hands them out together as
 * references into itself. Those references, and copies of the struct, are valid only while this
 * object lives.
 */
#pragma once

#include "../hostservices.h"
#include "autostartbootshell.h"
#include "dbuskeepawake.h"
#include "drivesandbox.h"
#include "linuxcpuinfo.h"
#include "linuxdiskspace.h"
#include "linuxgpuinfo.h"
#include "linuxmemoryinfo.h"
#include "linuxprocesslist.h"
#include "pagecachereclaim.h"
#include "processlauncher.h"
#include "processspeech.h"
#include "qtmodelfilepicker.h"
#include "systemclock.h"

// Owns the Linux backing of every host service.
class LinuxHostServices
{
    // A copied or moved object's m_services would still refer to the members of the source.
    Q_DISABLE_COPY_MOVE(LinuxHostServices)

public:
    explicit LinuxHostServices(const QString &hostExecutablePath);

    const HostServices &Services() const { return m_services; }

private:
    DriveSandbox m_sandbox;
    LinuxDiskSpace m_disk;
    LinuxMemoryInfo m_memory;
    LinuxCpuInfo m_cpu;
    LinuxGpuInfo m_gpu;
    LinuxProcessList m_processes;
    AutostartBootShell m_bootShell;
    SystemClock m_clock;
    ProcessSpeech m_speech;
    ProcessLauncher m_launcher;
    DbusKeepAwake m_keepAwake;
    QtModelFilePicker m_picker;
    PageCacheReclaim m_ramReclaim;
    // Declared last, so the services it refers to are constructed before it.
    HostServices m_services;
};
