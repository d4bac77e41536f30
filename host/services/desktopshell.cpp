#include "desktopshell.h"

#include "desktopshellnames.h"

bool IsDesktopShellRunning(const IProcessList &processes)
{
    for (const char *name : DesktopShellProcessNames)
    {
        if (processes.IsProcessRunning(QString::fromLatin1(name)))
            return true;
    }
    return false;
}
