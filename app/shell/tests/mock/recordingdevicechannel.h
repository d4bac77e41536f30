#pragma once

#include <QList>
#include <QTimer>

#include "shell/channels/idevicechannel.h"

// Keeps every call with its arguments and answers it success (a `true`),
// later, like a host that serves each method.
class RecordingDeviceChannel final : public IDeviceChannel
{
public:
    struct Call
    {
        QString method;
        QVariant arguments;
    };

    explicit RecordingDeviceChannel(QList<Call> &calls)
        : m_calls(calls)
    {
    }

    void invokeMethod(const QString &method, const QVariant &arguments, ReplyCallback callback) override
    {
        m_calls.append({method, arguments});
        QTimer::singleShot(0, [callback] {
            DeviceReply reply;
            reply.kind = DeviceReply::Kind::Success;
            reply.value = true;
            if (callback)
                callback(reply);
        });
    }

private:
    QList<Call> &m_calls;
};
