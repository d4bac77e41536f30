#pragma once

#include <optional>

#include <QByteArray>

#include "embed/methodcall.h"

namespace Embed
{
    // Envelopes of the method channel, built on StandardCodec:
    //   call           string(method name) + value(arguments)
    //   success reply  byte 0 + value
    //   error reply    byte 1 + string(code) + string-or-null(message) + value(details)
    //   not implemented: the empty reply
    class StandardMethodCodec
    {
    public:
        static const StandardMethodCodec &instance();

        // nullopt when the arguments hold a type the codec cannot carry.
        std::optional<QByteArray> encodeMethodCall(const MethodCall &call) const;
        std::optional<MethodCall> decodeMethodCall(const QByteArray &message) const;

        std::optional<QByteArray> encodeSuccessEnvelope(const QVariant &value) const;
        std::optional<QByteArray> encodeErrorEnvelope(const QString &code, const QString &message,
                                                      const QVariant &details) const;

        // An empty reply is NotImplemented; a reply that cannot be read comes
        // back as an Error with the code "malformed_reply".
        MethodResult decodeEnvelope(const QByteArray &reply) const;
    };
}
