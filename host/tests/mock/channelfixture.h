#pragma once

#include <memory>
#include <optional>

#include <QCoreApplication>

#include "channel/devicechannel.h"
#include "embed/devicechannelnames.h"
#include "fakehostservices.h"

namespace
{
    // The UI's side of the channel, through the real codec and messenger.
    struct ChannelFixture
    {
        FakeHostServices fake;
        HostServices services = fake.Services();
        DeviceHandlers handlers {services};
        Embed::BinaryMessenger messenger;
        DeviceChannel host {&messenger, handlers};
        Embed::MethodChannel ui {&messenger, Embed::deviceChannelName()};

        // Calls and waits for the reply, which must come while events are handled.
        Embed::MethodResult call(const QString &method, const QVariant &arguments = QVariant())
        {
            std::optional<Embed::MethodResult> outcome;
            ui.invokeMethod(method, arguments, [&outcome](const Embed::MethodResult &result) { outcome = result; });
            for (int i = 0; i < 10 && !outcome; ++i)
                QCoreApplication::processEvents();
            if (!outcome)
                qFatal("no reply to %s", qPrintable(method));
            return *outcome;
        }

        // Sends without waiting: the reply lands in the returned slot when
        // the host gives it, for methods that answer later.
        std::shared_ptr<std::optional<Embed::MethodResult>> send(const QString &method, const QVariant &arguments = QVariant())
        {
            auto outcome = std::make_shared<std::optional<Embed::MethodResult>>();
            ui.invokeMethod(method, arguments, [outcome](const Embed::MethodResult &result) { *outcome = result; });
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            return outcome;
        }
    };
}

