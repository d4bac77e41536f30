#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>

// An HTTPS server in the test process whose answers the test scripts: each
// request (its line and headers, names in lower case) goes to `respond`,
// which writes what it likes to the socket. Listens on 127.0.0.1 only.
class FaultPeer final : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray line;
        QMap<QByteArray, QByteArray> headers;
        QByteArray header(const QByteArray &name) const { return headers.value(name); }
    };
    // `index` counts requests from 0.
    using Responder = std::function<void(int index, const Request &request, QSslSocket *socket)>;

    explicit FaultPeer(const QSslConfiguration &tls, QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const;

    Responder respond;
    QList<Request> requests;

    // Helpers for responders: a head with the given status and headers, and
    // "Connection: close"; the body follows, then the socket closes.
    static void reply(QSslSocket *socket, int status, const QList<QByteArray> &headers, const QByteArray &body);
    // Status 200 or, for a "bytes=N-" range when `honourRange`, 206 with the rest.
    static void serveFile(QSslSocket *socket, const Request &request, const QByteArray &file, bool honourRange);

private:
    void onConnection();

    QSslServer m_server;
    QList<QPointer<QSslSocket>> m_sockets; // kept open by stalling responders
};
