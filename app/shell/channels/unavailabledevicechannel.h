#pragma once

#include "shell/channels/idevicechannel.h"

// The channel used when the module was given none (a host without a device
// channel): every call is answered "not implemented", later, on the event
// loop, as a real channel would, so callers keep their defaults.
class UnavailableDeviceChannel final : public IDeviceChannel
{
public:
    void invokeMethod(const QString &method, const QVariant &arguments, ReplyCallback callback) override;
};
