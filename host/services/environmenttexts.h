#pragma once

// Messages of the host-environment launches, worded as the UI shows them.
// Each says what was done on this machine: where the Linux action is not the
// Windows one (a file manager, not Explorer; an autostart entry, not the
// Winlogon shell; the models' page cache, not WSL2 and the standby list) the
// text names the Linux one. "%1", "%2" are filled in by the handler.
namespace EnvironmentTexts
{
    inline constexpr char Launched[] = "Environment launched.";
    inline constexpr char DesktopShell[] = "Opened your home folder in the file manager alongside CorvaneOS.";
    inline constexpr char ModelsFolder[] = "Opened Models Vault directory in the file manager.";
    inline constexpr char TerminalIn[] = "Launched Dev Terminal (x-terminal-emulator) in ";
    inline constexpr char LinuxEnvironment[] = "Launched Linux shell in a terminal (this machine runs Linux: no WSL2 needed).";
    inline constexpr char CodeEditor[] = "Launched VS Code.";
    inline constexpr char CustomPrefix[] = "Launched custom environment: ";
    inline constexpr char PoolBenchmark[] = "Launched Mosaiq-FAT72 Multi-Drive Pool benchmark (SSD + HDD striping).";
    inline constexpr char BootShellOn[] = "Registered CorvaneOS to start at login beside the desktop (XDG autostart entry %1).";
    inline constexpr char BootShellOff[] = "Removed the CorvaneOS autostart entry (%1): the desktop starts without it.";
    inline constexpr char BootShellOnFailed[] = "Could not register CorvaneOS to start at login: %1 could not be written.";
    inline constexpr char BootShellOffFailed[] = "Could not remove the CorvaneOS autostart entry %1.";
    // printf form; the figure is the available memory in GiB.
    inline constexpr char ReclaimedFormat[] =
        "Flushed dirty pages and dropped the models folder's page cache \u2014 %.2f GB Free Physical RAM now available!";
    inline constexpr char ReclaimRunningFormat[] =
        "Still dropping the models folder's page cache \u2014 %.2f GB Free Physical RAM available so far.";
    // Followed by what could not be started and a full stop.
    inline constexpr char CouldNotStart[] = "Could not start ";
    // The desktop's opener started but nothing took the place: %1 the place,
    // %2 the opener's exit code.
    inline constexpr char NothingOpened[] = "Could not open %1: no file manager is set up to open folders (xdg-open ended with code %2).";
    inline constexpr char HomeFolderName[] = "your home folder";
    inline constexpr char ModelsFolderName[] = "the Models Vault directory";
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
