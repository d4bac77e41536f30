#pragma once

#include <QTcpServer>

#include "connectiongate.h"

// The bridge's listening socket: each connection it accepts is put behind a
// ConnectionGate, and the HTTP server bound to it is handed the gate's private
// link instead of the client's socket.
class GatedTcpServer final : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GatedTcpServer)

public:
    GatedTcpServer(const ConnectionGate::Settings &settings, QObject *parent);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionGate::Settings m_settings;
};
