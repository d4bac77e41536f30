#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include "embed/binarymessenger.h"
#include "embed/methodcall.h"
#include "embed/methodresultsink.h"
#include "embed/standardmethodcodec.h"

namespace Embed
{
    using MethodCallHandler = std::function<void(const MethodCall &call, std::unique_ptr<MethodResultSink> result)>;
    using MethodResultCallback = std::function<void(const MethodResult &result)>;

    // A named method channel over a messenger. The UI side calls invokeMethod;
    // the host side installs a handler. Both ends use the same codec.
    class MethodChannel
    {
        Q_DISABLE_COPY_MOVE(MethodChannel)

    public:
        MethodChannel(BinaryMessenger *messenger, const QString &name,
                      const StandardMethodCodec &codec = StandardMethodCodec::instance());
        // Removes the handler this channel installed.
        ~MethodChannel();

        const QString &name() const { return m_name; }

        // The callback runs later, on the event loop, with exactly one result.
        // Arguments the codec cannot carry give an Error result "encode_failed".
        void invokeMethod(const QString &method, const QVariant &arguments, MethodResultCallback callback);

        // An empty handler removes it. A message that is not a method call is
        // answered "not implemented" without reaching the handler.
        void setMethodCallHandler(MethodCallHandler handler);

    private:
        QPointer<BinaryMessenger> m_messenger;
        QString m_name;
        const StandardMethodCodec &m_codec;
        bool m_ownsHandler = false;
    };
}
