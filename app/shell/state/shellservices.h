#pragma once

#include <functional>
#include <memory>

#include "shell/channels/idevicechannel.h"
#include "shell/channels/iworkercontroller.h"
#include "shell/state/ishellparts.h"

class CorvaneMainShellState;

// What the shell is built with. The module fills it with adapters to the real
// device channel and worker controller; tests fill it with fakes.
struct ShellServices
{
    // Called once, by the shell state's constructor.
    std::function<std::unique_ptr<IWorkerController>()> createWorkerController;
    // Called the first time any code uses the device channel.
    std::function<std::unique_ptr<IDeviceChannel>()> createDeviceChannel;
    // Called once, by the shell state's constructor; empty means PendingShellParts.
    std::function<std::unique_ptr<IShellParts>(CorvaneMainShellState &state)> createParts;
};
