#pragma once

#include <QString>

// The companion phone app's data folder and the fixed paths inside it: the
// burst spool file and the fallback models folder. Defined here once for the
// worker, the shell's heartbeat and (through the spool argument) the engine.
// The folder is $XDG_DATA_HOME/corvane-companion (~/.local/share/... by
// default) and is private to the user, because the spool holds answer text as
// it is generated and the models folder is loaded from without asking.
namespace CompanionPaths
{
    QString dataFolder();
    QString modelsFolder();
    QString spoolFolder();
    QString spoolFile();

    // Creates the given folder (mode 0700) if it is missing, and the data
    // folder (0700) first when the folder lies inside it; true when the folder
    // exists afterwards.
    bool ensureFolder(const QString &folder);

    // Empties the spool file at `path` (truncated, not removed) when there is
    // one, so a reader finds no text of an earlier turn; failures are ignored.
    void emptySpoolFile(const QString &path);
}
