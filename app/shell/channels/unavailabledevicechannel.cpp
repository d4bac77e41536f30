/*
 * Answers from a zero timer with a default DeviceReply, whose kind is NotImplemented.
 */
#include "shell/channels/unavailabledevicechannel.h"

#include <QTimer>

void UnavailableDeviceChannel::invokeMethod(const QString &method, const QVariant &arguments, ReplyCallback callback)
{
    Q_UNUSED(method);
    Q_UNUSED(arguments);
    // Calling an empty std::function would throw.
    if (!callback)
        return;
    QTimer::singleShot(0, [callback = std::move(callback)] { callback(DeviceReply{}); });
}
