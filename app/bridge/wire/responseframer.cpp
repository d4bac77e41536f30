/*
 * Splits the server's output into replies with a small state machine and returns what the client
 * should get. append() buffers bytes and loops over them by m_part; readHead() takes the request
 * queued by expectReply(), picks how the body ends and sets the state for the bytes that follow.
 * finishReply() returns the machine to Head, so one call may complete several replies. Requests
 * must therefore be queued in sending order, before their reply heads arrive.
 */
#include "responseframer.h"

#include <QByteArrayList>

#include "httpsyntax.h"

namespace
{
    // A reply head longer than this is not one the server writes.
    constexpr qsizetype MaxHeadBytes = 64 * 1024;

    // Compares whole comma-separated items, not substrings: "Keep-Alive, Close" holds "close",
    // while "closed" does not.
    bool listHas(const QByteArray &value, const char *token)
    {
        for (const QByteArray &item : value.split(','))
        {
            if (HttpSyntax::trimmedBlanks(item).compare(token, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    // The head without its connection options and with "Connection: close".
    QByteArray closingHead(const QByteArrayList &lines)
    {
        // The lines were split at '\n', so all but the last still end in '\r'; dropping it lets
        // every line be joined with one "\r\n".
        const auto withoutCr = [](const QByteArray &line) { return line.endsWith('\r') ? line.chopped(1) : line; };
        QByteArray head = withoutCr(lines.first());
        for (qsizetype i = 1; i < lines.size(); ++i)
        {
            const std::optional<HttpSyntax::Field> field = HttpSyntax::parseField(lines.at(i).trimmed());
            if (field && ((field->name == "connection") || (field->name == "keep-alive")))
                continue;
            head += "\r\n" + withoutCr(lines.at(i));
        }
        return head + "\r\nConnection: close";
    }
}

QByteArray ResponseFramer::append(const QByteArrayView bytes)
{
    QByteArray out;
    m_buffer.append(bytes);
    qsizetype pos = 0;
    // Reads `pos` by reference, so call it after `pos` has advanced and before finishReply(),
    // which clears m_dropBody.
    const auto pass = [&](qsizetype from) {
        if (!m_dropBody)
            out.append(QByteArrayView(m_buffer).sliced(from, pos - from));
    };
    while (pos < m_buffer.size())
    {
        const qsizetype from = pos;
        if (m_part == Part::Head)
        {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", pos);
            if (end < 0)
            {
                if (m_buffer.size() - pos > MaxHeadBytes)
                {
                    // Not a head this framer can read: passed on as it is.
                    m_part = Part::UntilClose;
                    m_dropBody = false;
                    continue;
                }
                break;
            }
            out += readHead(QByteArrayView(m_buffer).sliced(pos, end - pos)) + "\r\n\r\n";
            pos = end + 4;
        }
        else if (m_part == Part::Body)
        {
            // With 10 bytes left and 15 buffered, 10 are taken and the other 5 start the next
            // head; with 4 buffered, 6 remain for later calls.
            const qsizetype take = qsizetype(std::min<qint64>(m_bodyLeft, m_buffer.size() - pos));
            pos += take;
            m_bodyLeft -= take;
            pass(from);
            if (m_bodyLeft == 0)
                finishReply();
        }
        else if (m_part == Part::ChunkedBody)
        {
            // The client gets the chunked bytes as they came, size lines included. On NeedMore,
            // whatever lies past `pos` stays buffered for the next call.
            const ChunkedBody::Step step = m_chunks.read(m_buffer, pos, nullptr);
            pass(from);
            if (step == ChunkedBody::Step::NeedMore)
                break;
            if (step == ChunkedBody::Step::Done)
                finishReply();
            else
                m_part = Part::UntilClose;
        }
        else
        {
            pos = m_buffer.size();
            pass(from);
        }
    }
    m_buffer.remove(0, pos);
    return out;
}

// Only a reply without another end is completed here; one cut short in a counted or chunked body
// stays unfinished, and midReply() keeps saying so.
void ResponseFramer::serverClosed()
{
    if (m_part == Part::UntilClose)
    {
        m_replyClosesAfter = true;
        finishReply();
    }
}

int ResponseFramer::takeFinished()
{
    return std::exchange(m_finished, 0);
}

bool ResponseFramer::midReply() const
{
    return (m_part != Part::Head) || !m_buffer.isEmpty();
}

QByteArray ResponseFramer::readHead(const QByteArrayView head)
{
    const QByteArrayList lines = head.toByteArray().split('\n');
    const QByteArray statusLine = lines.first().trimmed();
    // "HTTP/1.x NNN reason"
    bool numeric = false;
    // In "HTTP/1.1 200 OK" the status is the three characters from index 9, hence the minimum of
    // 12.
    const int status = statusLine.mid(9, 3).toInt(&numeric);
    if (!statusLine.startsWith("HTTP/1.") || (statusLine.size() < 12) || !numeric)
    {
        m_part = Part::UntilClose;
        m_dropBody = false;
        return head.toByteArray();
    }
    const bool http10 = statusLine.startsWith("HTTP/1.0");
    std::optional<qint64> length;
    bool chunked = false;
    bool close = false;
    bool keepAlive = false;
    for (qsizetype i = 1; i < lines.size(); ++i)
    {
        const std::optional<HttpSyntax::Field> field = HttpSyntax::parseField(lines.at(i).trimmed());
        if (!field)
            continue;
        if (field->name == "content-length")
            length = field->value.toLongLong();
        else if (field->name == "transfer-encoding")
            chunked = listHas(field->value, "chunked");
        else if (field->name == "connection")
        {
            close = close || listHas(field->value, "close");
            keepAlive = keepAlive || listHas(field->value, "keep-alive");
        }
    }
    // Returns before the queue is touched: after a 100, the 200 that follows still finds its
    // request at the front.
    if ((status >= 100) && (status < 200))
        return head.toByteArray(); // an interim reply: the final one follows

    const Answering request = m_expected.empty() ? Answering() : m_expected.front();
    if (!m_expected.empty())
        m_expected.pop_front();
    m_dropBody = request.head;
    m_replyClosesAfter = close || (http10 && !keepAlive) || request.closesAfter;
    // Framed by what the server wrote: the reply to the GET a HEAD was sent as.
    if ((status == 204) || (status == 304))
        finishReply();
    else if (chunked)
    {
        m_chunks = ChunkedBody();
        m_part = Part::ChunkedBody;
    }
    else if (length && (*length > 0))
    {
        m_bodyLeft = *length;
        m_part = Part::Body;
    }
    else if (length)
        finishReply();
    else
        m_part = Part::UntilClose;
    return (request.closesAfter && !close) ? closingHead(lines) : head.toByteArray();
}

void ResponseFramer::finishReply()
{
    // m_closesAfter changes only here, so closesAfter() never reflects a reply still being read.
    ++m_finished;
    m_closesAfter = m_replyClosesAfter;
    m_part = Part::Head;
    m_bodyLeft = 0;
    m_dropBody = false;
}
