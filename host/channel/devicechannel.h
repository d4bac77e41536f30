#pragma once

#include <memory>

#include <QList>

#include "embed/binarymessenger.h"
#include "embed/methodchannel.h"

#include "devicemethodtable.h"

// The one method channel between the UI module and the host. Its name and the
// statistics aliases are rebuilt at run time from the shared scramble, so they
// match the UI's. Lives on the GUI thread; removes its handler when destroyed.
class DeviceChannel
{
    Q_DISABLE_COPY_MOVE(DeviceChannel)

public:
    DeviceChannel(Embed::BinaryMessenger *messenger, DeviceHandlers &handlers);

    // Compares the method name, whole and case-sensitively, with the table in
    // its order; the first match runs. Any other name: not implemented.
    void HandleDeviceCall(const Embed::MethodCall &call, std::unique_ptr<Embed::MethodResultSink> result);

private:
    DeviceHandlers &m_handlers;
    QList<DeviceMethod> m_table;
    Embed::MethodChannel m_channel;
};
