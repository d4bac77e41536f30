#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

namespace Embed
{
    // Answers one message. Call it once; an empty reply means "not implemented".
    using BinaryReply = std::function<void(const QByteArray &reply)>;
    using BinaryMessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

    // In-process messenger between the UI module and the host, on the GUI thread.
    //
    // Every delivery is posted to the event loop and the handler is looked up
    // when the message is delivered, not when it is sent: calls the UI makes
    // inside its entry reach a handler the host registers right after. Replies
    // are posted back the same way, and are dropped once the messenger is gone.
    class BinaryMessenger final : public QObject
    {
        Q_OBJECT
        Q_DISABLE_COPY_MOVE(BinaryMessenger)

    public:
        explicit BinaryMessenger(QObject *parent = nullptr);
        ~BinaryMessenger() override;

        // A message to a channel without a handler gets the empty reply.
        void send(const QString &channel, const QByteArray &message, BinaryReply reply = {});

        // An empty handler removes the channel's handler.
        void setMessageHandler(const QString &channel, BinaryMessageHandler handler);
        bool hasMessageHandler(const QString &channel) const;

    private:
        void deliver(const QString &channel, const QByteArray &message, BinaryReply reply);

        QHash<QString, BinaryMessageHandler> m_handlers;
    };
}
