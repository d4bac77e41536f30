#pragma once

#include <functional>
#include <memory>

#include "shell/state/shellservices.h"

// Shell services with just a worker controller; every other service keeps
// its default (members are set one by one, so services added later need no
// change here).
inline ShellServices shellServicesFor(std::function<std::unique_ptr<IWorkerController>()> createWorker)
{
    ShellServices services;
    services.createWorkerController = std::move(createWorker);
    return services;
}
