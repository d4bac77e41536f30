#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QtGlobal>

class QTcpSocket;

// A small HTTP load client of ours: `connections` keep-alive connections to
// 127.0.0.1:port, each sending the next completion request as soon as the last
// reply is in, until the request budget or the time budget is spent (which
// also cuts off the replies still awaited). Lives on its own thread, so the
// bridge's event loop is not shared with it.
class LoadClient final : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        int served = 0;  // 200 replies
        int errors = 0;  // other statuses, broken connections
        int lastErrorStatus = 0;  // the HTTP status of the last other reply
        double wallMs = 0.0;
        // usage.completion_tokens of each 200 reply, so the bench can check
        // that both sides generated the same amount.
        QList<qint64> completionTokens;
    };

    LoadClient(quint16 port, QByteArray body, int connections, int maxRequests, int maxMs);

public slots:
    void run();

signals:
    void finished(const LoadClient::Result &result);

private:
    void startConnection();
    void sendNext(QTcpSocket *socket);
    void onReadyRead(QTcpSocket *socket);
    void closeConnection(QTcpSocket *socket);

    quint16 m_port;
    QByteArray m_request;
    int m_connections;
    int m_maxRequests;
    int m_maxMs;
    int m_sent = 0;
    int m_open = 0;
    qint64 m_startNs = 0;
    Result m_result;
};

// Runs one LoadClient on a thread of its own and waits for its result,
// serving the calling thread's events meanwhile (the bridge lives there).
LoadClient::Result runLoadClient(quint16 port, const QByteArray &body, int connections, int requests, int maxMs);
