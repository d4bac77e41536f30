#pragma once

class IBootShell;
class IClock;
class ICpuInfo;
class IDiskSpace;
class IGpuInfo;
class IMemoryInfo;
class IProcessList;
class ISandbox;

// The operating-system services the device channel's methods use, one small
// interface each, so tests can hand in fakes. The owner keeps them alive.
struct HostServices
{
    const ISandbox &sandbox;
    const IDiskSpace &disk;
    const IMemoryInfo &memory;
    const ICpuInfo &cpu;
    const IGpuInfo &gpu;
    const IProcessList &processes;
    const IBootShell &bootShell;
    const IClock &clock;
};
