#pragma once

#include <memory>

#include "embed/methodchannel.h"
#include "shell/channels/idevicechannel.h"

namespace Embed
{
    class BinaryMessenger;
}

// The shell's device channel over the embedding layer's method channel, under
// the wire name both sides rebuild from the shared scrambled list.
class EmbedDeviceChannel final : public IDeviceChannel
{
public:
    explicit EmbedDeviceChannel(Embed::BinaryMessenger *messenger);
    ~EmbedDeviceChannel() override;

    // Replies that arrive after this channel is gone are dropped.
    void invokeMethod(const QString &method, const QVariant &arguments, ReplyCallback callback) override;

    static DeviceReply toDeviceReply(const Embed::MethodResult &result);

private:
    Embed::MethodChannel m_channel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
