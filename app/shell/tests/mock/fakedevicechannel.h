#pragma once

#include <QTimer>

#include "shell/channels/idevicechannel.h"
#include "mock/calllog.h"

// Answers every call "not implemented", later, like a host that serves nothing.
class FakeDeviceChannel final : public IDeviceChannel
{
public:
    explicit FakeDeviceChannel(CallLog &log)
        : m_log(log)
    {
    }

    void invokeMethod(const QString &method, const QVariant &, ReplyCallback callback) override
    {
        m_log.add(QStringLiteral("channel.") + method);
        QTimer::singleShot(0, [callback] {
            if (callback)
                callback(DeviceReply{});
        });
    }

private:
    CallLog &m_log;
};
