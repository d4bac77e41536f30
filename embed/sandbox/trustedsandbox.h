#pragma once

#include <QString>
#include <QStringList>

#include "sandboxroot.h"

// The sandbox folder both the host and the UI module use, with its "models"
// and "adb_bridge" folders made private (0700) where they are created.
//
// The folder of the drive rule (SandboxRootFor) is used when it, and its two
// folders, are trusted (see MakeTrustedFolder). One that is not is refused
// with a warning, and the system drive's (the home folder's) folder is used
// instead; when that one is refused as well there is no sandbox (empty root).
// A folder that merely cannot be made (a missing drive) still names the path.
// The "models" folder may be a symbolic link to a folder elsewhere; the
// folder it leads to is judged instead (ours, no group or other write).
struct TrustedSandbox
{
    QString root;            // empty: no trusted folder
    QStringList refusals;    // one line per folder refused on the way
};

TrustedSandbox ResolveTrustedSandbox(const DriveLayout &drives);
