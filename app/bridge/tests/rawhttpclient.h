#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <QTest>

// A bare HTTP/1.1 exchange over one loopback connection, so tests control
// every header and byte (Host, Origin, oversize and malformed bodies) and see
// the reply exactly as it went over the wire. It runs the event loop while it
// waits, as the bridge serves on the same thread.
struct RawHttpReply
{
    int status = 0;
    QByteArray head; // status line and headers
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
        {
            const qsizetype colon = line.indexOf(':');
            if ((colon > 0) && (line.left(colon).trimmed().toLower() == name.toLower()))
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

inline RawHttpReply rawHttp(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                            const QList<QByteArray> &extraHeaders = {}, bool sendHost = true, int timeoutMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return {};
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\n";
    if (sendHost)
        request += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const QByteArray &h : extraHeaders)
        request += h + "\r\n";
    request += "Connection: close\r\n";
    if (!body.isNull())
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);

    QByteArray received;
    RawHttpReply reply;
    (void)QTest::qWaitFor([&] {
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return socket.state() == QAbstractSocket::UnconnectedState;
        reply.head = received.left(end);
        const QByteArray length = reply.header("content-length");
        if (!length.isEmpty())
            return received.size() - end - 4 >= length.toLongLong();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    reply.head = received.left(end);
    reply.body = received.mid(end + 4);
    const QList<QByteArray> statusLine = reply.head.left(reply.head.indexOf('\r')).split(' ');
    reply.status = (statusLine.size() > 1) ? statusLine.at(1).toInt() : 0;
    return reply;
}

// Writes `bytes` as they are and reads until the server closes the
// connection (or the time is up): for streams a client library would never
// send. `closed` says whether the server closed within the time.
struct RawExchange
{
    QByteArray received;
    bool closed = false;

    int status() const
    {
        const QList<QByteArray> statusLine = received.left(received.indexOf('\r')).split(' ');
        return (received.startsWith("HTTP/") && (statusLine.size() > 1)) ? statusLine.at(1).toInt() : 0;
    }
    QByteArray body() const
    {
        const qsizetype end = received.indexOf("\r\n\r\n");
        return (end < 0) ? QByteArray() : received.mid(end + 4);
    }
};

inline RawExchange rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawExchange exchange;
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return exchange;
    socket.write(bytes);
    exchange.closed = QTest::qWaitFor([&] {
        exchange.received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    exchange.received += socket.readAll();
    return exchange;
}

// One request as a keep-alive client writes it (no `Connection: close`), for
// writing several in one send.
inline QByteArray rawHttpRequest(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {})
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!body.isNull())
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

// A chat completion of one user message, streamed or not, as rawHttpRequest
// writes it.
inline QByteArray rawCompletionRequest(quint16 port, const QByteArray &text, bool stream = false)
{
    const QByteArray body = R"({"messages":[{"role":"user","content":")" + text + R"("}])"
        + (stream ? R"(,"stream":true})" : "}");
    return rawHttpRequest(port, "POST", "/v1/chat/completions", body);
}

// Writes `requests` in one send and reads the replies back as a client
// frames them on a kept-alive connection, by their Content-Length; a reply
// without one cannot be framed and ends the reading. The replies whose index
// `toHead` holds answer a HEAD and have no body whatever their length says.
// Waits until `count` replies are in, the connection closes or the time is up.
inline QList<RawHttpReply> rawHttpPipelined(QTcpSocket &socket, const QByteArray &requests, qsizetype count,
                                            int timeoutMs = 10000, const QList<qsizetype> &toHead = {})
{
    QList<RawHttpReply> replies;
    QByteArray received;
    bool unframed = false;
    socket.write(requests);
    const auto takeReplies = [&] {
        for (;;)
        {
            const qsizetype end = received.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            RawHttpReply reply;
            reply.head = received.left(end);
            const QByteArray length = reply.header("content-length");
            if (length.isEmpty())
            {
                unframed = true;
                return;
            }
            const qint64 bodyBytes = toHead.contains(replies.size()) ? 0 : length.toLongLong();
            if (received.size() - end - 4 < bodyBytes)
                return;
            reply.body = received.mid(end + 4, bodyBytes);
            const QList<QByteArray> statusLine = reply.head.left(reply.head.indexOf('\r')).split(' ');
            reply.status = (statusLine.size() > 1) ? statusLine.at(1).toInt() : 0;
            replies.append(reply);
            received.remove(0, end + 4 + bodyBytes);
        }
    };
    (void)QTest::qWaitFor([&] {
        received += socket.readAll();
        takeReplies();
        return (replies.size() >= count) || unframed || (socket.state() == QAbstractSocket::UnconnectedState);
    }, timeoutMs);
    return replies;
}
