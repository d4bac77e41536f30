/*
 * Sends the shell's calls through the embedding layer's method channel and turns each result into
 * a DeviceReply for the caller's callback. A shared flag, cleared in the destructor, tells late
 * replies that the channel is gone.
 */
#include "embeddevicechannel.h"

#include "embed/devicechannelnames.h"

EmbedDeviceChannel::EmbedDeviceChannel(Embed::BinaryMessenger *messenger)
    : m_channel(messenger, Embed::deviceChannelName())
{
}

EmbedDeviceChannel::~EmbedDeviceChannel()
{
    *m_alive = false;
}

void EmbedDeviceChannel::invokeMethod(const QString &method, const QVariant &arguments, ReplyCallback callback)
{
    // The lambda holds its own share of the flag and no pointer to this object, so reading it is
    // valid after destruction.
    m_channel.invokeMethod(method, arguments,
                           [alive = m_alive, callback = std::move(callback)](const Embed::MethodResult &result) {
                               if (*alive && callback)
                                   callback(toDeviceReply(result));
                           });
}

DeviceReply EmbedDeviceChannel::toDeviceReply(const Embed::MethodResult &result)
{
    // Fields that don't belong to the result's kind keep their defaults.
    DeviceReply reply;
    switch (result.kind)
    {
    case Embed::MethodResult::Kind::Success:
        reply.kind = DeviceReply::Kind::Success;
        reply.value = result.value;
        break;
    case Embed::MethodResult::Kind::Error:
        reply.kind = DeviceReply::Kind::Error;
        reply.errorCode = result.errorCode;
        reply.errorMessage = result.errorMessage;
        break;
    case Embed::MethodResult::Kind::NotImplemented:
        reply.kind = DeviceReply::Kind::NotImplemented;
        break;
    }
    return reply;
}
