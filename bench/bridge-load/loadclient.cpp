/*
 * Keeps a set of loopback sockets busy with one prebuilt POST and tallies the replies. run() opens
 * the sockets; from then on each one loops through sendNext() and onReadyRead() until a budget is
 * spent or it breaks, and closeConnection() retires it. The tally, the send count and the open
 * count need no lock because the slots run on the client's own thread. runLoadClient() supplies
 * that thread and blocks in a local event loop until the last socket closes.
 */
#include "loadclient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace
{
    QElapsedTimer &benchClock()
    {
        static QElapsedTimer timer;
        if (!timer.isValid())
            timer.start();
        return timer;
    }

    // Length of one complete response at the front of `buffer`, 0 while incomplete.
    qsizetype completeResponse(const QByteArray &buffer, int *status)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return 0;
        const QByteArray head = buffer.left(end).toLower();
        *status = head.mid(head.indexOf(' ') + 1, 3).toInt();
        const qsizetype at = head.indexOf("content-length:");
        if (at < 0)
            return end + 4;
        const qsizetype lineEnd = head.indexOf('\r', at);
        const qint64 length = head.mid(at + 15, lineEnd - at - 15).trimmed().toLongLong();
        // With the blank line at offset 40 and a length of 100, the reply is complete at 40 + 4 +
        // 100 = 144 bytes; at 143 this still returns 0.
        return (buffer.size() >= end + 4 + length) ? end + 4 + length : 0;
    }
}

LoadClient::LoadClient(quint16 port, QByteArray body, int connections, int maxRequests, int maxMs)
    : m_port(port)
    , m_connections(connections)
    , m_maxRequests(maxRequests)
    , m_maxMs(maxMs)
{
    m_request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void LoadClient::run()
{
    m_startNs = benchClock().nsecsElapsed();
    // The time budget also ends a reply still awaited: a completion that
    // crawls must not hold the run past it. Precise: a coarse timer may fire
    // up to 5 % early, before the budget is spent.
    QTimer::singleShot(m_maxMs, Qt::PreciseTimer, this, [this] {
        // Sockets closed earlier may still be children here, awaiting deleteLater(); the "closed"
        // property keeps them from being counted down twice.
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            closeConnection(socket);
    });
    for (int i = 0; i < m_connections; ++i)
        startConnection();
}

void LoadClient::startConnection()
{
    auto *socket = new QTcpSocket(this);
    ++m_open;
    connect(socket, &QTcpSocket::connected, this, [this, socket] { sendNext(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        // Qt also reports a close by the server as a socket error, so a dropped keep-alive
        // connection counts here.
        ++m_result.errors;
        closeConnection(socket);
    });
    socket->connectToHost(QHostAddress::LocalHost, m_port);
}

void LoadClient::sendNext(QTcpSocket *socket)
{
    const double elapsedMs = double(benchClock().nsecsElapsed() - m_startNs) / 1e6;
    // The request budget is shared by all connections, so with 16 requests on 4 connections a
    // faster one may send more than 4.
    if ((m_sent >= m_maxRequests) || (elapsedMs >= m_maxMs))
        return closeConnection(socket);
    ++m_sent;
    // The old reply must go, or the next read would measure it again as a new one.
    socket->setProperty("buffer", QByteArray());
    socket->write(m_request);
}

void LoadClient::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    int status = 0;
    const qsizetype length = completeResponse(buffer, &status);
    socket->setProperty("buffer", buffer);
    if (length == 0)
        return;
    if (status == 200)
    {
        ++m_result.served;
        const QByteArray body = buffer.mid(buffer.indexOf("\r\n\r\n") + 4, length);
        const nlohmann::json reply = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
        const bool counted = reply.is_object() && reply.contains("usage") && reply["usage"].is_object()
            && reply["usage"].contains("completion_tokens") && reply["usage"]["completion_tokens"].is_number();
        // The -1 keeps one entry per served reply, so a reply without a usable count shows up as a
        // mismatch.
        m_result.completionTokens.append(counted ? reply["usage"]["completion_tokens"].get<qint64>() : -1);
    }
    else
    {
        ++m_result.errors;
        m_result.lastErrorStatus = status;
    }
    sendNext(socket);
}

void LoadClient::closeConnection(QTcpSocket *socket)
{
    if (socket->property("closed").toBool())
        return;
    socket->setProperty("closed", true);
    // Disconnecting before abort() keeps late signals of this socket from reaching the client
    // again.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (--m_open == 0)
    {
        m_result.wallMs = double(benchClock().nsecsElapsed() - m_startNs) / 1e6;
        emit finished(m_result);
    }
}

LoadClient::Result runLoadClient(quint16 port, const QByteArray &body, int connections, int requests, int maxMs)
{
    QThread thread;
    auto *client = new LoadClient(port, body, connections, requests, maxMs);
    client->moveToThread(&thread);
    LoadClient::Result result;
    QEventLoop wait;
    // Having `wait` as context and a queued connection makes this run on the calling thread, so
    // `result` is written and read there without a lock.
    QObject::connect(client, &LoadClient::finished, &wait, [&](const LoadClient::Result &r) {
        result = r;
        wait.quit();
    }, Qt::QueuedConnection);
    QObject::connect(&thread, &QThread::started, client, &LoadClient::run);
    QObject::connect(&thread, &QThread::finished, client, &QObject::deleteLater);
    thread.start();
    wait.exec();
    thread.quit();
    thread.wait();
    return result;
}
