/*
 * Routes each incoming call to a DeviceHandlers member by a linear search of a table built once in
 * the constructor.
 */
#include "devicechannel.h"

#include "embed/devicechannelnames.h"

DeviceChannel::DeviceChannel(Embed::BinaryMessenger *messenger, DeviceHandlers &handlers)
    : m_handlers(handlers)
    , m_table(BuildDeviceMethodTable(Embed::deviceStatsAlias(), Embed::deviceStatsShortAlias()))
    , m_channel(messenger, Embed::deviceChannelName(), Embed::StandardMethodCodec::instance())
{
    // The lambda holds this, so the object has to stay at one address while the handler is set.
    m_channel.setMethodCallHandler([this](const Embed::MethodCall &call, std::unique_ptr<Embed::MethodResultSink> result) {
        HandleDeviceCall(call, std::move(result));
    });
}

void DeviceChannel::HandleDeviceCall(const Embed::MethodCall &call, std::unique_ptr<Embed::MethodResultSink> result)
{
    for (const DeviceMethod &method : m_table)
    {
        if (method.name == call.method)
        {
            (m_handlers.*method.slot)(DeviceArguments(call.arguments), std::move(result));
            // The result has been moved away, so going on to notImplemented() would dereference a
            // null pointer.
            return;
        }
    }
    result->notImplemented();
}
