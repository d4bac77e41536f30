/*
 * Calls and answers named methods over a BinaryMessenger. An outgoing call is encoded, sent under
 * the channel's name, and its reply decoded for the callback; an incoming call is decoded and
 * handed to the registered handler with a MethodResultSink to answer through. Both directions hold
 * a pointer to the codec, not a copy, so that object has to be alive whenever a reply or a call
 * arrives.
 */
#include "embed/methodchannel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtLogging>

namespace Embed
{
    MethodChannel::MethodChannel(BinaryMessenger *messenger, const QString &name, const StandardMethodCodec &codec)
        : m_messenger(messenger)
        , m_name(name)
        , m_codec(codec)
    {
    }

    MethodChannel::~MethodChannel()
    {
        // A channel that only makes calls never set m_ownsHandler, so destroying it leaves alone a
        // handler that another channel registered under the same name.
        if (m_ownsHandler && m_messenger)
            m_messenger->setMessageHandler(m_name, {});
    }

    void MethodChannel::invokeMethod(const QString &method, const QVariant &arguments, MethodResultCallback callback)
    {
        const std::optional<QByteArray> message = m_codec.encodeMethodCall({method, arguments});
        if (!message || !m_messenger)
        {
            // Both local failures reach the callback as error results. When the encoding failed
            // and the messenger is missing too, encode_failed is the code reported.
            MethodResult failed;
            failed.kind = MethodResult::Kind::Error;
            failed.errorCode = message ? QStringLiteral("no_messenger") : QStringLiteral("encode_failed");
            // Posted like every other result: a caller may hold state that the
            // callback changes, and is promised it never runs inside this call.
            if (callback)
                QMetaObject::invokeMethod(QCoreApplication::instance(), [callback = std::move(callback), failed]() {
                    callback(failed);
                }, Qt::QueuedConnection);
            return;
        }
        const StandardMethodCodec *codec = &m_codec;
        m_messenger->send(m_name, *message, [codec, callback = std::move(callback)](const QByteArray &reply) {
            if (callback)
                callback(codec->decodeEnvelope(reply));
        });
    }

    void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
    {
        if (!m_messenger)
            return;
        if (!handler)
        {
            m_messenger->setMessageHandler(m_name, {});
            m_ownsHandler = false;
            return;
        }
        const StandardMethodCodec *codec = &m_codec;
        const QString name = m_name;
        m_messenger->setMessageHandler(m_name, [codec, name, handler = std::move(handler)](const QByteArray &message,
                                                                                            BinaryReply reply) {
            // The sink is made before the message is decoded, so that an unreadable call can be
            // answered as well.
            auto sink = std::make_unique<MethodResultSink>(*codec, std::move(reply));
            const std::optional<MethodCall> call = codec->decodeMethodCall(message);
            if (!call)
            {
                qWarning("embed: unreadable method call on channel %s", qUtf8Printable(name));
                sink->notImplemented();
                return;
            }
            handler(*call, std::move(sink));
        });
        m_ownsHandler = true;
    }
}
