#pragma once

// The bridge's event loop driven from a test: one turn at a time, or as the
// app runs it, and the server's ends of the client connections.
#include <poll.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace loopturns
{
// The server's end of a client connection other than `other`: the
// socket Qt's HTTP server reads (its stream's child), not the gate's own.
inline QTcpSocket *serverEnd(QHttpServer *server, const QTcpSocket *other = nullptr)
{
    const QList<QTcpSocket *> sockets = server->findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        if (socket->parent() && (socket->parent()->parent() == server) && (socket != other))
            return socket;
    return nullptr;
}

// The gate has closed its end of the link; the socket has not been told.
inline bool peerClosed(int fd)
{
    pollfd p {fd, POLLIN | POLLRDHUP, 0};
    return (::poll(&p, 1, 0) == 1) && ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
}

// One turn of the event loop at a time until `done`: nothing after the
// turn in which it came true has run yet.
template<typename Done>
bool turnUntil(Done done, int limitMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done())
    {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents();
        if (!done())
            QThread::usleep(500);
    }
    return true;
}

// The event loop as the app runs it until `done`: QTest::qWaitFor sends
// deferred deletions ahead of the events posted before them, which the
// app's loop never does.
template<typename Done>
bool runUntil(Done done, int limitMs = 20000)
{
    QEventLoop loop;
    QTimer check;
    bool met = done();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if ((met = done()))
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!met)
    {
        check.start(1);
        loop.exec();
    }
    return met;
}
}
