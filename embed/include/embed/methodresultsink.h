#pragma once

#include <QString>
#include <QVariant>

#include "embed/binarymessenger.h"

namespace Embed
{
    class StandardMethodCodec;

    // The answer slot of one incoming method call. Answer it once, now or
    // later (keep the object alive until then). A sink destroyed without an
    // answer replies "not implemented", so a caller never waits forever.
    class MethodResultSink
    {
        Q_DISABLE_COPY_MOVE(MethodResultSink)

    public:
        MethodResultSink(const StandardMethodCodec &codec, BinaryReply reply);
        ~MethodResultSink();

        void success(const QVariant &value = QVariant());
        void error(const QString &code, const QString &message = QString(), const QVariant &details = QVariant());
        void notImplemented();

        bool isAnswered() const { return m_answered; }

    private:
        bool take();

        const StandardMethodCodec &m_codec;
        BinaryReply m_reply;
        bool m_answered = false;
    };
}
