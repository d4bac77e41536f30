/*
 * Passes byte messages between the users of named channels through Qt's event queue. A sent
 * message is queued, deliver then looks up the channel's handler, and the handler's answer is
 * queued once more before the sender's reply runs, so neither side runs inside the other's call.
 * The handler table has no lock, so handlers have to be set on the messenger's own thread, where
 * deliver reads it.
 */
#include "embed/binarymessenger.h"

#include <memory>

#include <QMetaObject>
#include <QPointer>
#include <QtLogging>

namespace Embed
{
    BinaryMessenger::BinaryMessenger(QObject *parent)
        : QObject(parent)
    {
    }

    BinaryMessenger::~BinaryMessenger() = default;

    // The handler is looked up at delivery, not here, so one that is set after send but before the
    // event loop reaches the message still receives it.
    void BinaryMessenger::send(const QString &channel, const QByteArray &message, BinaryReply reply)
    {
        QMetaObject::invokeMethod(this, [this, channel, message, reply = std::move(reply)]() mutable {
            deliver(channel, message, std::move(reply));
        }, Qt::QueuedConnection);
    }

    void BinaryMessenger::setMessageHandler(const QString &channel, BinaryMessageHandler handler)
    {
        if (handler)
            m_handlers.insert(channel, std::move(handler));
        else
            m_handlers.remove(channel);
    }

    bool BinaryMessenger::hasMessageHandler(const QString &channel) const
    {
        return m_handlers.contains(channel);
    }

    void BinaryMessenger::deliver(const QString &channel, const QByteArray &message, BinaryReply reply)
    {
        // One reply per message, however often a handler calls it; late replies
        // after the messenger is gone are dropped.
        auto answered = std::make_shared<bool>(false);
        QPointer<BinaryMessenger> self(this);
        BinaryReply postReply = [self, answered, channel, reply = std::move(reply)](const QByteArray &bytes) {
            if (*answered)
            {
                qWarning("embed: second reply on channel %s ignored", qUtf8Printable(channel));
                return;
            }
            *answered = true;
            if (!self || !reply)
                return;
            QMetaObject::invokeMethod(self.data(), [reply, bytes]() { reply(bytes); }, Qt::QueuedConnection);
        };

        const auto it = m_handlers.constFind(channel);
        if (it == m_handlers.cend())
        {
            // A channel without a handler still answers, with the same empty bytes that
            // MethodResultSink::notImplemented sends.
            postReply(QByteArray());
            return;
        }
        // Copy: the handler may replace itself while it runs.
        const BinaryMessageHandler handler = it.value();
        // A handler that never calls its reply leaves the sender without one; nothing here answers
        // in its place.
        handler(message, std::move(postReply));
    }
}
