#pragma once

#include <unordered_map>

#include <QPointer>
#include <QTcpServer>

#include "connectiongate.h"

class QTcpSocket;

// The bridge's listening socket: each connection it accepts is put behind a
// ConnectionGate, and the HTTP server bound to it is handed the gate's private
// link instead of the client's socket.
//
// Each link has a number, which the gate writes into every request it passes
// on (the field `LinkField`, first of the head), so that a handler can tell
// whether the connection a request came on is still there.
class GatedTcpServer final : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GatedTcpServer)

public:
    static constexpr char LinkField[] = "Corvane-Link";

    GatedTcpServer(const ConnectionGate::Settings &settings, QObject *parent);

    // The server's end of the link `tag` names, while the HTTP server still
    // holds it; null once it is gone or for a tag that names no link.
    QTcpSocket *serverEndOf(QByteArrayView tag) const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QByteArray handOver(QTcpSocket *serverEnd);

    ConnectionGate::Settings m_settings;
    // The HTTP server owns each server end; an entry goes with its socket.
    std::unordered_map<quint64, QPointer<QTcpSocket>> m_links;
    quint64 m_lastLink = 0;
};
