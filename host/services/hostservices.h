#pragma once

class IBootShell;
class IClock;
class ICpuInfo;
class IDiskSpace;
class IGpuInfo;
class IKeepAwake;
class ILauncher;
class IMemoryInfo;
class IModelFilePicker;
class IProcessList;
class IRamReclaim;
class ISandbox;
class ISpeech;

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
    IBootShell &bootShell;
    const IClock &clock;
    // Services that hold state (a running process, a held request, an open dialog).
    ISpeech &speech;
    ILauncher &launcher;
    IKeepAwake &keepAwake;
    IModelFilePicker &picker;
    IRamReclaim &ramReclaim;
};
