#pragma once

#include <functional>
#include <utility>

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "shell/channels/idevicechannel.h"

// The host's side of the command-file exchange as a test plays it: each poll
// takes the next queued command text (the empty text when none is queued),
// each result text is kept; keep-awake is served, every other method is
// answered "not implemented". Replies come later, like the host's.
class CommandHostChannel final : public IDeviceChannel
{
public:
    QStringList commands;
    QStringList results;
    QStringList methods; // every call, in order
    int pollsAnswered = 0;

    void invokeMethod(const QString &method, const QVariant &arguments, ReplyCallback callback) override
    {
        methods.append(method);
        DeviceReply reply;
        if (method == QLatin1String("pollAdbCommand"))
        {
            const auto answer = [this, callback] {
                DeviceReply poll;
                poll.kind = DeviceReply::Kind::Success;
                poll.value = commands.isEmpty() ? QString() : commands.takeFirst();
                ++pollsAnswered;
                if (callback)
                    callback(poll);
            };
            if (holdPolls)
                m_heldPolls.append(answer);
            else
                QTimer::singleShot(0, &m_context, answer);
            return;
        }
        if (method == QLatin1String("writeAdbResult"))
        {
            results.append(arguments.toMap().value(QStringLiteral("json")).toString());
            reply.kind = DeviceReply::Kind::Success;
            reply.value = QStringLiteral("/sandbox/adb_bridge/result.json");
        }
        else if (method == QLatin1String("setKeepActive"))
        {
            reply.kind = DeviceReply::Kind::Success;
            reply.value = true;
        }
        QTimer::singleShot(0, &m_context, [callback, reply] {
            if (callback)
                callback(reply);
        });
    }

    // A host busy elsewhere: polls wait until released.
    bool holdPolls = false;
    int heldPolls() const { return int(m_heldPolls.size()); }
    void releasePolls()
    {
        holdPolls = false;
        for (const auto &answer : std::exchange(m_heldPolls, {}))
            answer();
    }

private:
    QObject m_context; // replies still queued die with the channel
    QList<std::function<void()>> m_heldPolls;
};
