#pragma once

#include <functional>

#include <QString>
#include <QVariant>

// The UI's end of the device channel to the host: a method name and one
// argument value (a map with string keys, or null), answered later with
// exactly one reply. The host answers success or not-implemented; an error
// reply only comes from the transport (for example arguments the codec cannot
// carry). Callers treat anything but success as "keep the defaults".
struct DeviceReply
{
    enum class Kind
    {
        Success,
        Error,
        NotImplemented,
    };

    Kind kind = Kind::NotImplemented;
    QVariant value;        // Success: a map, a string or a boolean
    QString errorCode;     // Error
    QString errorMessage;  // Error

    bool isSuccess() const { return kind == Kind::Success; }
};

class IDeviceChannel
{
public:
    using ReplyCallback = std::function<void(const DeviceReply &reply)>;

    virtual ~IDeviceChannel() = default;

    // The callback runs on the UI thread's event loop, never inside this call.
    virtual void invokeMethod(const QString &method, const QVariant &arguments, ReplyCallback callback) = 0;
};
