#pragma once

#include "shell/state/shellservices.h"

namespace Embed
{
    class UiEngine;
}

// The shell's services inside a running host: the device channel over the
// engine's messenger and the engine worker's controller.
ShellServices moduleShellServices(Embed::UiEngine *engine);
