/*
 * Puts a ConnectionGate in front of each accepted descriptor and queues the gate's private link as
 * the pending connection. handOver() numbers the link and records it in m_links, where
 * serverEndOf() finds it by its tag.
 */
#include "gatedtcpserver.h"

#include <unistd.h>

#include <QTcpSocket>

GatedTcpServer::GatedTcpServer(const ConnectionGate::Settings &settings, QObject *parent)
    : QTcpServer(parent)
    , m_settings(settings)
{
}

QTcpSocket *GatedTcpServer::serverEndOf(const QByteArrayView tag) const
{
    bool ok = false;
    const quint64 link = tag.toULongLong(&ok);
    if (!ok)
        return nullptr;
    const auto it = m_links.find(link);
    return (it == m_links.end()) ? nullptr : it->second.data();
}

void GatedTcpServer::incomingConnection(const qintptr descriptor)
{
    auto *client = new QTcpSocket;
    if (!client->setSocketDescriptor(descriptor))
    {
        delete client;
        ::close(int(descriptor));
        return;
    }
    // The gates go with the listener: stopping the bridge drops every connection.
    new ConnectionGate(client, m_settings, [this](QTcpSocket *serverEnd) { return handOver(serverEnd); }, this);
}

QByteArray GatedTcpServer::handOver(QTcpSocket *serverEnd)
{
    // Counting up instead of reusing numbers keeps an old tag from naming a newer link; the first
    // tag is "1".
    const quint64 link = ++m_lastLink;
    m_links.emplace(link, serverEnd);
    connect(serverEnd, &QObject::destroyed, this, [this, link] { m_links.erase(link); });
    addPendingConnection(serverEnd);
    return QByteArray::number(link);
}
