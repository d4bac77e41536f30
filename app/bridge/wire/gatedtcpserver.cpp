#include "gatedtcpserver.h"

#include <unistd.h>

#include <QTcpSocket>

GatedTcpServer::GatedTcpServer(const ConnectionGate::Settings &settings, QObject *parent)
    : QTcpServer(parent)
    , m_settings(settings)
{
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
    new ConnectionGate(client, m_settings, [this](QTcpSocket *serverEnd) { addPendingConnection(serverEnd); }, this);
}
