// The UI module's entry, run once by the host (contract in embed/appentry.h).
#include <QLocale>

#include "common/errorhooks.h"
#include "embed/appentry.h"
#include "embed/uiengine.h"
#include "moduleservices.h"
#include "shell/views/corvanespikeapp.h"

CORVANE_APP_EXPORT int32_t corvane_app_abi_version()
{
    return CORVANE_APP_ABI_VERSION;
}

CORVANE_APP_EXPORT int32_t corvane_app_entry(Embed::UiEngine *engine, int32_t argc, const char *const *argv)
{
    // The host's arguments are not read.
    Q_UNUSED(argc);
    Q_UNUSED(argv);

    // The platform hook (critical Qt messages) and the last-resort terminate
    // hook; views report their own errors through the view hook's zone.
    ErrorHooks::install();

    int32_t result = 1;
    ErrorHooks::runGuarded([&] {
        if (!engine)
            return;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        engine->setRootView(new CorvaneSpikeApp(moduleShellServices(engine)));
        result = 0;
    });
    return result;
}
