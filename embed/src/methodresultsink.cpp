/*
 * Carries the one answer of a method call from its handler back to the reply callback. Each way of
 * answering first has to claim the answer through take, so only the first one sends anything, and
 * the destructor answers for a handler that never did. A value or an error is encoded by the
 * codec, while not implemented is sent as an empty message.
 */
#include "embed/methodresultsink.h"

#include <QtLogging>

#include "embed/standardmethodcodec.h"

namespace Embed
{
    MethodResultSink::MethodResultSink(const StandardMethodCodec &codec, BinaryReply reply)
        : m_codec(codec)
        , m_reply(std::move(reply))
    {
    }

    MethodResultSink::~MethodResultSink()
    {
        // Without this the caller would wait for good, since the messenger adds no reply of its
        // own for a silent handler.
        if (!m_answered)
        {
            qWarning("embed: method call dropped without an answer; replying not implemented");
            notImplemented();
        }
    }

    bool MethodResultSink::take()
    {
        if (m_answered)
        {
            qWarning("embed: method call answered twice; the second answer is ignored");
            return false;
        }
        // Set before anything is encoded, so a value that cannot be encoded has used up the answer
        // too. That is why success sends its encode_failed envelope straight to m_reply: error()
        // would be refused here.
        m_answered = true;
        return true;
    }

    void MethodResultSink::success(const QVariant &value)
    {
        if (!take())
            return;
        const std::optional<QByteArray> envelope = m_codec.encodeSuccessEnvelope(value);
        if (!envelope)
        {
            // A handler handed back a type the codec cannot carry: a bug on our
            // side, so say so instead of sending half a value.
            qWarning("embed: reply value of type %s cannot be encoded", value.typeName());
            if (m_reply)
                m_reply(*m_codec.encodeErrorEnvelope(QStringLiteral("encode_failed"),
                                                     QStringLiteral("reply value cannot be encoded"), QVariant()));
            return;
        }
        if (m_reply)
            m_reply(*envelope);
    }

    void MethodResultSink::error(const QString &code, const QString &message, const QVariant &details)
    {
        if (!take())
            return;
        std::optional<QByteArray> envelope = m_codec.encodeErrorEnvelope(code, message, details);
        if (!envelope)
            envelope = m_codec.encodeErrorEnvelope(code, message, QVariant());
        if (m_reply)
            m_reply(*envelope);
    }

    void MethodResultSink::notImplemented()
    {
        if (!take())
            return;
        // This differs from success with a null value, which sends an envelope byte and a null
        // tag.
        if (m_reply)
            m_reply(QByteArray());
    }
}
