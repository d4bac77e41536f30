/*
 * Builds and reads the messages of method channels on top of StandardCodec. A call is two values
 * in a row, the method name and its arguments; a reply is one envelope byte followed by the
 * result, or by an error's code, message and details. An encoder returns no message when a value
 * cannot be written or the total is too large. A reply that cannot be read becomes an error result
 * instead, so the caller still gets an outcome.
 */
#include "embed/standardmethodcodec.h"

#include "embed/standardcodec.h"

namespace
{
    constexpr char EnvelopeSuccess = 0;
    constexpr char EnvelopeError = 1;

    // A message the other side would refuse for its size is not sent.
    std::optional<QByteArray> withinLimit(QByteArray out)
    {
        if (out.size() > Embed::StandardCodec::MaxMessageBytes)
            return std::nullopt;
        return out;
    }

    // Gives a broken reply the same shape as an error from the other side, so callbacks need no
    // separate path for it.
    Embed::MethodResult malformedReply(const QString &why)
    {
        Embed::MethodResult result;
        result.kind = Embed::MethodResult::Kind::Error;
        result.errorCode = QStringLiteral("malformed_reply");
        result.errorMessage = why;
        return result;
    }
}

namespace Embed
{
    const StandardMethodCodec &StandardMethodCodec::instance()
    {
        static const StandardMethodCodec codec;
        return codec;
    }

    std::optional<QByteArray> StandardMethodCodec::encodeMethodCall(const MethodCall &call) const
    {
        QByteArray out;
        // Both values share one buffer, so the padding inside the arguments depends on the length
        // of the name. decodeMethodCall therefore reads both from the whole message with one
        // running pos.
        if (!StandardCodec::writeValue(out, call.method) || !StandardCodec::writeValue(out, call.arguments))
            return std::nullopt;
        return withinLimit(std::move(out));
    }

    std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray &message) const
    {
        qsizetype pos = 0;
        const DecodeResult name = StandardCodec::readValue(message, pos);
        if (!name.ok || name.value.typeId() != QMetaType::QString)
            return std::nullopt;
        const DecodeResult arguments = StandardCodec::readValue(message, pos);
        // A call without arguments still carries a null value, so a message that ends after the
        // name is refused, as is one with bytes left over.
        if (!arguments.ok || pos != message.size())
            return std::nullopt;
        return MethodCall {name.value.toString(), arguments.value};
    }

    std::optional<QByteArray> StandardMethodCodec::encodeSuccessEnvelope(const QVariant &value) const
    {
        // The envelope byte takes offset 0 and counts towards padding: a double has its tag at 1,
        // then six zeros, and its data starts at 8.
        QByteArray out(1, EnvelopeSuccess);
        if (!StandardCodec::writeValue(out, value))
            return std::nullopt;
        return withinLimit(std::move(out));
    }

    std::optional<QByteArray> StandardMethodCodec::encodeErrorEnvelope(const QString &code, const QString &message,
                                                                      const QVariant &details) const
    {
        QByteArray out(1, EnvelopeError);
        // A null message travels as null and is read back as a null string, while an empty one
        // stays an empty string.
        const QVariant messageValue = message.isNull() ? QVariant() : QVariant(message);
        if (!StandardCodec::writeValue(out, code) || !StandardCodec::writeValue(out, messageValue)
            || !StandardCodec::writeValue(out, details))
            return std::nullopt;
        return withinLimit(std::move(out));
    }

    MethodResult StandardMethodCodec::decodeEnvelope(const QByteArray &reply) const
    {
        // An empty reply is what notImplemented and a channel without a handler send. It has no
        // envelope byte, so this has to come before reply[0] is read.
        if (reply.isEmpty())
            return {};

        // Skips the envelope byte but still indexes the whole reply, which keeps the padding in
        // step with the encoder.
        qsizetype pos = 1;
        if (reply[0] == EnvelopeSuccess)
        {
            const DecodeResult value = StandardCodec::readValue(reply, pos);
            if (!value.ok)
                return malformedReply(value.error);
            if (pos != reply.size())
                return malformedReply(QStringLiteral("trailing bytes after the reply"));
            MethodResult result;
            result.kind = MethodResult::Kind::Success;
            result.value = value.value;
            return result;
        }
        if (reply[0] == EnvelopeError)
        {
            const DecodeResult code = StandardCodec::readValue(reply, pos);
            if (!code.ok || code.value.typeId() != QMetaType::QString)
                return malformedReply(QStringLiteral("error reply without a code"));
            const DecodeResult message = StandardCodec::readValue(reply, pos);
            // An invalid value here is the null that stands for an absent message, so it is
            // accepted beside a string.
            if (!message.ok || (message.value.isValid() && message.value.typeId() != QMetaType::QString))
                return malformedReply(QStringLiteral("error reply with a bad message"));
            const DecodeResult details = StandardCodec::readValue(reply, pos);
            if (!details.ok || pos != reply.size())
                return malformedReply(QStringLiteral("error reply with bad details"));
            MethodResult result;
            result.kind = MethodResult::Kind::Error;
            result.errorCode = code.value.toString();
            result.errorMessage = message.value.toString();
            result.errorDetails = details.value;
            return result;
        }
        return malformedReply(QStringLiteral("unknown reply envelope"));
    }
}
