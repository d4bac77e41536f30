#pragma once

#include <functional>
#include <utility>

#include <QHash>
#include <QList>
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

    // Methods the fake serves, with the reply each gets; others are not implemented.
    QHash<QString, DeviceReply> replies;

    // The arguments of every call, in call order.
    QList<QVariant> arguments;

    void invokeMethod(const QString &method, const QVariant &argument, ReplyCallback callback) override
    {
        m_log.add(QStringLiteral("channel.") + method);
        arguments.append(argument);
        const auto answer = [callback, reply = replies.value(method)] {
            if (callback)
                callback(reply);
        };
        if (m_holdReplies)
            m_held.append(answer);
        else
            QTimer::singleShot(0, answer);
    }

    // Holds the replies until released, to let a later call overtake them.
    void holdReplies() { m_holdReplies = true; }
    void releaseReplies()
    {
        m_holdReplies = false;
        for (const auto &answer : std::exchange(m_held, {}))
            answer();
    }

private:
    CallLog &m_log;
    bool m_holdReplies = false;
    QList<std::function<void()>> m_held;
};
