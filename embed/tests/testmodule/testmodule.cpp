// A stand-in UI module for tests: installs a label as its root view, keeps its
// entry arguments, and asks the host for statistics over the device channel,
// keeping whatever comes back as properties of the root widget.
#include <QLabel>
#include <QVariant>

#include "embed/appentry.h"
#include "embed/devicechannelnames.h"
#include "embed/methodchannel.h"
#include "embed/uiengine.h"

CORVANE_APP_EXPORT int32_t corvane_app_abi_version()
{
    return CORVANE_APP_ABI_VERSION;
}

CORVANE_APP_EXPORT int32_t corvane_app_entry(Embed::UiEngine *engine, int32_t argc, const char *const *argv)
{
    QStringList arguments;
    for (int32_t i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    if (arguments.contains(QStringLiteral("--fail-entry")))
        return 3;

    auto *root = new QLabel(QStringLiteral("test module"));
    root->setObjectName(QStringLiteral("testModuleRoot"));
    root->setProperty("entryArguments", arguments);
    engine->setRootView(root);

    // The channel lives as long as the root widget, as a UI's would.
    auto *channel = new Embed::MethodChannel(engine->messenger(), Embed::deviceChannelName());
    QObject::connect(root, &QObject::destroyed, [channel]() { delete channel; });
    QPointer<QLabel> guard(root);
    channel->invokeMethod(Embed::deviceStatsAlias(), QVariant(), [guard](const Embed::MethodResult &result) {
        if (!guard)
            return;
        guard->setProperty("replyKind", static_cast<int>(result.kind));
        guard->setProperty("replyValue", result.value);
    });
    return 0;
}
