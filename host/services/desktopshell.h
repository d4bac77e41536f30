#pragma once

#include "processlist.h"

// Whether a desktop shell runs for this session: the Linux reading of "the
// desktop shell's process is running", tested against a list of known shells.
bool IsDesktopShellRunning(const IProcessList &processes);
