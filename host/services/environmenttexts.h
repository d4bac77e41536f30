#pragma once

// Messages of the host-environment launches, worded as the UI shows them.
namespace EnvironmentTexts
{
    inline constexpr char Launched[] = "Environment launched.";
    inline constexpr char DesktopShell[] = "Windows Desktop Shell (explorer.exe) launched alongside CorvaneOS.";
    inline constexpr char ModelsFolder[] = "Opened Models Vault directory in Explorer.";
    inline constexpr char TerminalIn[] = "Launched PowerShell Dev Terminal in ";
    inline constexpr char LinuxEnvironment[] = "Launched WSL2 Linux Environment.";
    inline constexpr char CodeEditor[] = "Launched VS Code.";
    inline constexpr char CustomPrefix[] = "Launched custom environment: ";
    inline constexpr char PoolBenchmark[] = "Launched Mosaiq-FAT72 Multi-Drive Pool benchmark (SSD + HDD striping).";
    inline constexpr char BootShellOn[] =
        "Registered CorvaneOS as Pre-Desktop Windows Login Staging Shell (HKCU Winlogon\\Shell).";
    inline constexpr char BootShellOff[] = "Restored standard Windows Desktop (explorer.exe) boot shell.";
    // printf form; the figure is the available memory in GiB.
    inline constexpr char ReclaimedFormat[] = "Purged WSL2 & Standby Cache \u2014 %.2f GB Free Physical RAM now available!";
    // Followed by what could not be started and a full stop.
    inline constexpr char CouldNotStart[] = "Could not start ";
    inline constexpr char PoolMissing[] = "corvane_fat72_pool (none in the sandbox's bin folder or beside the host that only you can change)";
}

// Programs the launches start. The terminal is the Debian alternative that
// names the user's chosen terminal emulator; it takes "-e program args...".
namespace EnvironmentPrograms
{
    inline constexpr char Opener[] = "xdg-open";
    inline constexpr char Terminal[] = "x-terminal-emulator";
    inline constexpr char CodeEditor[] = "code";
    inline constexpr char PoolProgram[] = "corvane_fat72_pool";
    // Runs "$1" on "$2" and keeps the terminal open until Enter, with the
    // paths as arguments, never pasted into the script.
    inline constexpr char PoolScript[] = "\"$1\" \"$2\"; echo; echo 'Press Enter to close.'; read -r _";
}
