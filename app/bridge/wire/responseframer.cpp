#include "responseframer.h"

#include <QByteArrayList>

#include "httpsyntax.h"

namespace
{
    // A reply head longer than this is not one the server writes.
    constexpr qsizetype MaxHeadBytes = 64 * 1024;

    bool listHas(const QByteArray &value, const char *token)
    {
        for (const QByteArray &item : value.split(','))
        {
            if (HttpSyntax::trimmedBlanks(item).compare(token, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
}

void ResponseFramer::append(const QByteArrayView bytes)
{
    m_buffer.append(bytes);
    qsizetype pos = 0;
    while (pos < m_buffer.size())
    {
        if (m_part == Part::Head)
        {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", pos);
            if (end < 0)
            {
                if (m_buffer.size() - pos > MaxHeadBytes)
                    m_part = Part::UntilClose;
                break;
            }
            readHead(QByteArrayView(m_buffer).sliced(pos, end - pos));
            pos = end + 4;
        }
        else if (m_part == Part::Body)
        {
            const qsizetype take = qsizetype(std::min<qint64>(m_bodyLeft, m_buffer.size() - pos));
            pos += take;
            m_bodyLeft -= take;
            if (m_bodyLeft == 0)
                finishReply();
        }
        else if (m_part == Part::ChunkedBody)
        {
            const ChunkedBody::Step step = m_chunks.read(m_buffer, pos, nullptr);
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
        }
    }
    m_buffer.remove(0, pos);
}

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

void ResponseFramer::readHead(const QByteArrayView head)
{
    const QByteArrayList lines = head.toByteArray().split('\n');
    const QByteArray statusLine = lines.first().trimmed();
    // "HTTP/1.x NNN reason"
    bool numeric = false;
    const int status = statusLine.mid(9, 3).toInt(&numeric);
    if (!statusLine.startsWith("HTTP/1.") || (statusLine.size() < 12) || !numeric)
    {
        m_part = Part::UntilClose;
        return;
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
    if ((status >= 100) && (status < 200))
        return; // an interim reply: the final one follows
    m_replyClosesAfter = close || (http10 && !keepAlive);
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
}

void ResponseFramer::finishReply()
{
    ++m_finished;
    m_closesAfter = m_replyClosesAfter;
    m_part = Part::Head;
    m_bodyLeft = 0;
}
