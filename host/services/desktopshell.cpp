#include "desktopshell.h"

#include "desktopshellnames.h"

bool IsDesktopShellRunning(const IProcessList &processes)
{
    QStringList names;
    for (const char *name : DesktopShellProcessNames)
        names.append(QString::fromLatin1(name));
    // One pass over the process list for all names: this runs on the UI
    // thread at start-up and after every load or refresh.
    return processes.IsAnyProcessRunning(names);
}
