#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QObject>
#include <QTimer>

#include "requestframer.h"
#include "responseframer.h"

class QTcpSocket;

// Stands between one client connection and the HTTP server. It reads the
// client's requests strictly (RequestFramer) and passes each whole one, in
// plain form, over a private link to the server; it passes the server's
// replies back and follows where each ends (ResponseFramer).
//
// So the server never reads a byte that was not checked, and the gate alone
// decides how the client's connection ends:
// - a request that cannot be framed gets its status (400, 413, ...) once the
//   replies before it are out, with "Connection: close"; the gate then stops
//   writing and, for a short while, reads and drops what the client still
//   sends (a large body, say), so the reply is not lost to a reset;
// - a stream that is not HTTP at all (a TLS hello) or HTTP/0.9 is closed at once;
// - a request must be whole within the request time-out of when the gate
//   began to wait for it (at the start, and after the last reply); a slow or
//   idle client is closed then;
// - a request after which the client wants the connection closed
//   ("Connection: close", HTTP/1.0 without keep-alive) is the last one read:
//   its reply says so and the connection closes once it is out; the reply to
//   a HEAD goes out without its body;
// - the client leaving closes the link, which the server sees as its client
//   gone; the server closing the link after a reply that keeps the
//   connection (its own idle time-out) only drops the link, and the next
//   request gets a new one.
class ConnectionGate final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionGate)

public:
    // A body let in holds its place through its ticket until the reply to
    // its request is out; a body refused gets none, and the client is told
    // to retry after the seconds given (503).
    struct BodyAdmission
    {
        std::shared_ptr<void> ticket;
        int retryAfterSeconds = 0;
    };

    struct Settings
    {
        RequestFramer::Limits limits;
        int requestTimeoutMs = 15'000;
        // How long a refused client may go on sending before the connection closes.
        int lingerMs = 2'000;
        // Asked once the head of a request with a body is in, before the body
        // is read, so a body that cannot be served is never held.
        std::function<BodyAdmission(qint64 bodyBytes)> admitBody;
    };
    // Gives the server its end of a new link; returns the link's tag, which
    // goes into every request passed on over it.
    using HandOver = std::function<QByteArray(QTcpSocket *serverEnd)>;

    // Takes `client`, a connected socket; deletes itself when the connection ends.
    ConnectionGate(QTcpSocket *client, const Settings &settings, HandOver handOver, QObject *parent);
    ~ConnectionGate() override;

private:
    enum class State
    {
        Serving,
        Closing,   // the last reply is on its way, then the connection closes
        Lingering, // a refusal was sent; the client's bytes are dropped
        Done,
    };

    void readClient();
    void clientWritten();
    void forwardRequests();
    bool openServerLink();
    void readServer();
    void serverGone();
    void repliesProgressed();
    void refuse(Refusal why);
    bool admitBody();
    void closeAfterReplies();
    void closeNow();
    void dropServerLink();
    void updateRequestTimer();

    QTcpSocket *m_client;
    QTcpSocket *m_server = nullptr; // the gate's end of the current link
    QByteArray m_linkField;         // the tag field written into its requests
    Settings m_settings;
    HandOver m_handOver;
    RequestFramer m_requests;
    ResponseFramer m_replies;
    int m_unanswered = 0; // requests passed on whose reply is not whole yet
    std::shared_ptr<void> m_bodyTicket;            // the request being read
    std::deque<std::shared_ptr<void>> m_tickets;   // those passed on, in order
    State m_state = State::Serving;
    bool m_writeShut = false;
    QTimer m_requestTimer;
    QTimer m_lingerTimer;
};
