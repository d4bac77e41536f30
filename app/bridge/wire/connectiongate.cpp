#include "connectiongate.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>

#include "bridge/bridgereplies.h"
#include "bridge/bridgetexts.h"
#include "bridge/jsontext.h"
#include "gatedtcpserver.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    QByteArray refusalBytes(const RefusalReply &reply, QLatin1StringView type = BridgeTexts::InvalidRequestType,
                            const QByteArray &fields = {})
    {
        const QByteArray body = jsonOneLine(BridgeReplies::error(reply.message, type)).toUtf8();
        return "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason.toString().toLatin1()
            + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n" + fields + "Connection: close\r\n\r\n" + body;
    }
}

ConnectionGate::ConnectionGate(QTcpSocket *client, const Settings &settings, HandOver handOver, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_settings(settings)
    , m_handOver(std::move(handOver))
    , m_requests(settings.limits)
{
    m_client->setParent(this);
    connect(m_client, &QTcpSocket::readyRead, this, &ConnectionGate::readClient);
    connect(m_client, &QTcpSocket::bytesWritten, this, &ConnectionGate::clientWritten);
    connect(m_client, &QTcpSocket::disconnected, this, &ConnectionGate::closeNow);
    m_requestTimer.setSingleShot(true);
    // Not early: the replies tell clients how long an idle connection stays.
    m_requestTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_requestTimer, &QTimer::timeout, this, &ConnectionGate::closeNow);
    m_lingerTimer.setSingleShot(true);
    connect(&m_lingerTimer, &QTimer::timeout, this, &ConnectionGate::closeNow);
    m_requestTimer.start(m_settings.requestTimeoutMs);
}

ConnectionGate::~ConnectionGate()
{
    // The sockets go with their parent; their signals must not reach a gate
    // half destroyed.
    m_client->disconnect(this);
    if (m_server)
        m_server->disconnect(this);
}

void ConnectionGate::readClient()
{
    const QByteArray bytes = m_client->readAll();
    if (m_state != State::Serving)
        return; // after a refusal or a closing reply nothing more is read
    m_requests.append(bytes);
    forwardRequests();
}

void ConnectionGate::clientWritten()
{
    // The refusal is out: the client sees its end, while what it still sends
    // is read and dropped, so its socket gets no reset on top of the reply.
    if ((m_state == State::Lingering) && !m_writeShut && (m_client->bytesToWrite() == 0))
    {
        ::shutdown(int(m_client->socketDescriptor()), SHUT_WR);
        m_writeShut = true;
    }
}

void ConnectionGate::forwardRequests()
{
    while (const std::optional<RequestFramer::Request> request = m_requests.takeRequest())
    {
        if (!openServerLink())
            return closeNow();
        m_replies.expectReply({.head = request->head, .closesAfter = request->closesAfter});
        m_tickets.push_back(std::exchange(m_bodyTicket, nullptr));
        // The tag goes first in the head: the handler reads the first one, so
        // a client's own field of that name is never taken for it.
        QByteArray bytes = request->bytes;
        bytes.insert(bytes.indexOf("\r\n") + 2, m_linkField);
        m_server->write(bytes);
        ++m_unanswered;
    }
    // Anything the gate says itself waits for the replies before it.
    if ((m_unanswered == 0) && !m_replies.midReply())
    {
        if (const std::optional<Refusal> why = m_requests.refusal())
            return refuse(*why);
        if (!admitBody())
            return;
        if (m_requests.awaitsContinue())
        {
            m_client->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_requests.continueSent();
        }
    }
    updateRequestTimer();
}

bool ConnectionGate::openServerLink()
{
    if (m_server)
        return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    auto *gateEnd = new QTcpSocket(this);
    auto *serverEnd = new QTcpSocket;
    if (!gateEnd->setSocketDescriptor(ends[0]) || !serverEnd->setSocketDescriptor(ends[1]))
    {
        // A socket that did not take its descriptor leaves it open.
        if (gateEnd->socketDescriptor() != ends[0])
            ::close(ends[0]);
        if (serverEnd->socketDescriptor() != ends[1])
            ::close(ends[1]);
        delete gateEnd;
        delete serverEnd;
        return false;
    }
    connect(gateEnd, &QTcpSocket::readyRead, this, &ConnectionGate::readServer);
    connect(gateEnd, &QTcpSocket::disconnected, this, &ConnectionGate::serverGone);
    m_server = gateEnd;
    m_linkField = GatedTcpServer::LinkField + QByteArray(": ") + m_handOver(serverEnd) + "\r\n";
    return true;
}

void ConnectionGate::readServer()
{
    const QByteArray bytes = m_server->readAll();
    if (m_state == State::Done)
        return;
    m_client->write(m_replies.append(bytes));
    repliesProgressed();
}

void ConnectionGate::serverGone()
{
    if (m_state == State::Done)
        return;
    if (m_server->bytesAvailable() > 0)
        readServer();
    m_replies.serverClosed();
    const int finished = m_replies.takeFinished();
    m_unanswered = std::max(0, m_unanswered - finished);
    const bool cutShort = (m_unanswered > 0) || m_replies.midReply() || ((finished > 0) && m_replies.closesAfter());
    dropServerLink();
    m_replies = ResponseFramer();
    m_tickets.clear();
    if (cutShort)
        return closeAfterReplies(); // the client cannot get the rest
    if (m_state == State::Serving)
        forwardRequests();
}

void ConnectionGate::repliesProgressed()
{
    const int finished = m_replies.takeFinished();
    if (finished == 0)
        return;
    m_unanswered = std::max(0, m_unanswered - finished);
    for (int i = 0; (i < finished) && !m_tickets.empty(); ++i)
        m_tickets.pop_front();
    if (m_replies.closesAfter())
        return closeAfterReplies();
    if (m_state == State::Serving)
        forwardRequests();
}

bool ConnectionGate::admitBody()
{
    const std::optional<qint64> bytes = m_requests.announcedBodyBytes();
    if (!bytes || m_bodyTicket || !m_settings.admitBody)
        return true;
    BodyAdmission admission = m_settings.admitBody(*bytes);
    if (admission.ticket)
    {
        m_bodyTicket = std::move(admission.ticket);
        return true;
    }
    // Refused as the bridge refuses a full queue, before the body is read.
    dropServerLink();
    m_state = State::Lingering;
    m_requestTimer.stop();
    const RefusalReply busy {503, "Service Unavailable"_L1, BridgeTexts::QueueFull};
    m_client->write(refusalBytes(busy, BridgeTexts::QueueFullType,
                                 "Retry-After: " + QByteArray::number(std::max(1, admission.retryAfterSeconds)) + "\r\n"));
    m_lingerTimer.start(m_settings.lingerMs);
    clientWritten();
    return false;
}

void ConnectionGate::refuse(const Refusal why)
{
    const RefusalReply reply = refusalReply(why);
    if (reply.status == 0)
        return closeNow();
    dropServerLink();
    m_state = State::Lingering;
    m_requestTimer.stop();
    m_client->write(refusalBytes(reply));
    m_lingerTimer.start(m_settings.lingerMs);
    clientWritten();
}

void ConnectionGate::closeAfterReplies()
{
    if (m_state == State::Done)
        return;
    m_state = State::Closing;
    m_requestTimer.stop();
    dropServerLink();
    // Written out first, then closed; the close ends the gate.
    m_client->disconnectFromHost();
}

void ConnectionGate::closeNow()
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    m_bodyTicket.reset();
    m_tickets.clear();
    m_requestTimer.stop();
    m_lingerTimer.stop();
    // The server sees the link close as its client gone.
    dropServerLink();
    m_client->disconnect(this);
    m_client->abort();
    deleteLater();
}

void ConnectionGate::dropServerLink()
{
    if (!m_server)
        return;
    QTcpSocket *server = std::exchange(m_server, nullptr);
    server->disconnect(this);
    server->abort();
    server->deleteLater();
}

void ConnectionGate::updateRequestTimer()
{
    // A request is timed from when the gate began to wait for it; while the
    // server works on one, the client owes nothing.
    if ((m_state != State::Serving) || (m_unanswered > 0) || m_replies.midReply())
        m_requestTimer.stop();
    else if (!m_requestTimer.isActive())
        m_requestTimer.start(m_settings.requestTimeoutMs);
}
