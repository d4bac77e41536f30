/*
 * Bundles three factories through which the shell obtains its worker controller, device channel
 * and parts; none of these is built until its factory is called.
 */
#include "moduleservices.h"

#include <QPointer>

#include "embed/uiengine.h"
#include "embeddevicechannel.h"
#include "moduleshellparts.h"
#include "shell/channels/unavailabledevicechannel.h"

#ifdef CORVANE_APP_HAS_WORKER
#include "workercontrolleradapter.h"
#else
#include "shell/channels/unavailableworkercontroller.h"
#endif

ShellServices moduleShellServices(Embed::UiEngine *engine)
{
    QPointer<Embed::UiEngine> host(engine);
    return {
        .createWorkerController = []() -> std::unique_ptr<IWorkerController> {
#ifdef CORVANE_APP_HAS_WORKER
            return std::make_unique<WorkerControllerAdapter>();
#else
            return std::make_unique<UnavailableWorkerController>();
#endif
        },
        .createDeviceChannel = [host]() -> std::unique_ptr<IDeviceChannel> {
            // The factory may run long after this function returned. The captured QPointer turns
            // null once the engine is destroyed, so a late call gets the unavailable channel
            // instead of reaching through a dangling pointer.
            if (!host)
                return std::make_unique<UnavailableDeviceChannel>();
            return std::make_unique<EmbedDeviceChannel>(host->messenger());
        },
        .createParts = [](CorvaneMainShellState &state) -> std::unique_ptr<IShellParts> {
            return std::make_unique<ModuleShellParts>(state);
        },
    };
}
