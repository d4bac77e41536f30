/*
 * Accepts TLS connections, collects each request head until its blank line, records it and hands
 * it to the test's responder together with the socket. The responder decides everything that goes
 * back, so a reply may contradict itself or never end. All of it runs from signals, so the thread
 * that owns the peer needs a running event loop.
 */
#include "faultpeer.h"

using namespace Qt::Literals::StringLiterals;

FaultPeer::FaultPeer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent)
{
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &FaultPeer::onConnection);
}

bool FaultPeer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FaultPeer::url(const QString &path) const
{
    return u"https://127.0.0.1:%1%2"_s.arg(port()).arg(path);
}

void FaultPeer::onConnection()
{
    while (m_server.hasPendingConnections())
    {
        auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
        if (!socket)
            continue;
        // The list holds QPointers, so an entry turns null once deleteLater() below has removed
        // its socket.
        m_sockets.append(socket);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
            // A head may arrive in several pieces; the buffer belongs to this connection and keeps
            // them until the blank line is there.
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->clear();
            Request request;
            request.line = lines.value(0).trimmed();
            for (qsizetype i = 1; i < lines.size(); ++i)
            {
                const qsizetype colon = lines[i].indexOf(':');
                // Trimming also removes the "\r" that splitting at "\n" leaves. A header sent
                // twice keeps its last value.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // Recorded before the call, so a responder finds its own request at requests[index].
            requests.append(request);
            if (respond)
                respond(int(requests.size() - 1), request, socket);
        });
    }
}

// No length is added here: unless `headers` states one, the client sees the end of the body only
// by the close.
void FaultPeer::reply(QSslSocket *socket, int status, const QList<QByteArray> &headers, const QByteArray &body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n";
    for (const QByteArray &header : headers)
        head += header + "\r\n";
    socket->write(head + "\r\n");
    socket->write(body);
    // Closes only after the bytes still queued have been written.
    socket->disconnectFromHost();
}

void FaultPeer::serveFile(QSslSocket *socket, const Request &request, const QByteArray &file, bool honourRange)
{
    const QByteArray range = request.header("range");
    if (honourRange && range.startsWith("bytes=") && range.endsWith('-'))
    {
        // For "bytes=1000-" (11 characters), 4 characters from position 6 give 1000; of a
        // 5000-byte file the reply is then 4000 bytes, as 1000-4999/5000.
        const qint64 from = range.mid(6, range.size() - 7).toLongLong();
        const QByteArray rest = file.mid(from);
        reply(socket, 206,
              {"Content-Length: " + QByteArray::number(rest.size()),
               "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(file.size() - 1) + '/'
                   + QByteArray::number(file.size())},
              rest);
        return;
    }
    reply(socket, 200, {"Content-Length: " + QByteArray::number(file.size())}, file);
}
