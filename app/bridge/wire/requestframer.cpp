#include "requestframer.h"

#include "httpsyntax.h"

namespace
{
    // More digits than this cannot be a length under any limit we set, and
    // could overflow the conversion.
    constexpr qsizetype MaxLengthDigits = 18;

    bool isDigits(const QByteArrayView text)
    {
        if (text.isEmpty())
            return false;
        for (const char c : text)
        {
            if ((c < '0') || (c > '9'))
                return false;
        }
        return true;
    }

    bool isTarget(const QByteArrayView text)
    {
        if (text.isEmpty())
            return false;
        for (const char c : text)
        {
            if ((c <= ' ') || (c >= 0x7F))
                return false;
        }
        return true;
    }

    // "HTTP/" DIGIT "." DIGIT
    bool isVersion(const QByteArrayView text)
    {
        return (text.size() == 8) && text.startsWith("HTTP/") && isDigits(text.sliced(5, 1)) && (text.at(6) == '.')
            && isDigits(text.sliced(7, 1));
    }

    // The items of comma-separated field values, in order, lower-cased.
    QByteArrayList listItems(const QByteArrayList &fieldValues)
    {
        QByteArrayList items;
        for (const QByteArray &value : fieldValues)
        {
            for (const QByteArray &item : value.split(','))
            {
                const QByteArray token = HttpSyntax::trimmedBlanks(item).toByteArray().toLower();
                if (!token.isEmpty())
                    items.append(token);
            }
        }
        return items;
    }
}

RequestFramer::RequestFramer(const Limits limits)
    : m_limits(limits)
    , m_chunks(limits.maxBodyBytes)
{
}

void RequestFramer::append(const QByteArrayView bytes)
{
    if (!m_refusal && !m_lastTaken)
        m_buffer.append(bytes);
}

std::optional<RequestFramer::Request> RequestFramer::takeRequest()
{
    std::optional<Request> request;
    while (!m_refusal && !m_lastTaken && !request)
    {
        if (m_part == Part::Head)
        {
            if (!readHead())
                break;
            if (!m_framed || ((m_part == Part::Body) && (m_bodyLeft == 0)))
                request = finishRequest();
        }
        else if (m_part == Part::Body)
        {
            const qsizetype take = qsizetype(std::min<qint64>(m_bodyLeft, m_buffer.size() - m_pos));
            m_body.append(QByteArrayView(m_buffer).sliced(m_pos, take));
            m_pos += take;
            m_bodyLeft -= take;
            if (m_bodyLeft > 0)
                break;
            request = finishRequest();
        }
        else
        {
            const ChunkedBody::Step step = m_chunks.read(m_buffer, m_pos, &m_body);
            if (step == ChunkedBody::Step::NeedMore)
                break;
            if (step == ChunkedBody::Step::Done)
                request = finishRequest();
            else
                (void)refuse((step == ChunkedBody::Step::TooLarge) ? Refusal::BodyTooLarge : Refusal::MalformedChunk);
        }
    }
    // What was read goes in one move, not line by line under a large body.
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    if (request && request->closesAfter)
    {
        // Whatever the client sent after it is never read.
        m_lastTaken = true;
        m_buffer.clear();
        m_scanned = 0;
    }
    return request;
}

bool RequestFramer::awaitsContinue() const
{
    return (m_part != Part::Head) && m_expectsContinue && !m_continueSent && m_body.isEmpty()
        && (m_pos == m_buffer.size()) && !m_refusal && !m_lastTaken;
}

std::optional<qint64> RequestFramer::announcedBodyBytes() const
{
    if ((m_part != Part::Body) || m_refusal || m_lastTaken)
        return std::nullopt;
    return m_body.size() + m_bodyLeft;
}

bool RequestFramer::readHead()
{
    for (;;)
    {
        if (m_requestLine.isNull())
        {
            // Empty lines before a request line are passed over (RFC 9112
            // section 2.2), within the head's limit.
            while ((m_pos < m_buffer.size()) && ((m_buffer.at(m_pos) == '\r') || (m_buffer.at(m_pos) == '\n')))
            {
                ++m_pos;
                ++m_headBytes;
            }
            if (m_headBytes > m_limits.maxHeadBytes)
                return refuse(Refusal::HeadTooLarge);
            if (m_pos == m_buffer.size())
                return false;
            // A control character or a byte above 0x7F cannot begin a method:
            // the peer speaks something else (TLS, say) and reads no HTTP.
            const auto first = static_cast<unsigned char>(m_buffer.at(m_pos));
            if ((first < 0x20) || (first >= 0x7F))
                return refuse(Refusal::NotHttp);
        }

        bool bareCr = false;
        const std::optional<QByteArrayView> line = HttpSyntax::takeLine(m_buffer, m_pos, m_scanned, bareCr);
        if (!line)
        {
            if (m_headBytes + m_scanned > m_limits.maxHeadBytes)
                return refuse(m_requestLine.isNull() ? Refusal::RequestLineTooLong : Refusal::HeadTooLarge);
            return false;
        }
        m_headBytes += line->size() + 2;
        if (m_headBytes > m_limits.maxHeadBytes + 2)
            return refuse(m_requestLine.isNull() ? Refusal::RequestLineTooLong : Refusal::HeadTooLarge);
        if (bareCr)
            return refuse(Refusal::BareCarriageReturn);

        if (m_requestLine.isNull())
        {
            if (!checkRequestLine(*line))
                return false;
            m_requestLine = line->toByteArray();
            if (m_head)
                m_requestLine.replace(0, 4, "GET");
            continue;
        }
        if (line->isEmpty())
            return checkFraming();
        // A line that begins with a blank continues the one before (obsolete
        // folding): refused, as two readers may join it differently.
        if ((line->front() == ' ') || (line->front() == '\t'))
            return refuse(Refusal::BadFieldLine);
        const std::optional<HttpSyntax::Field> field = HttpSyntax::parseField(*line);
        if (!field)
            return refuse(Refusal::BadFieldLine);
        if (++m_fields > m_limits.maxFields)
            return refuse(Refusal::TooManyFields);

        if (field->name == "content-length")
            m_lengths.append(field->value);
        else if (field->name == "transfer-encoding")
            m_codings.append(field->value);
        else if (field->name == "expect")
            m_expectsContinue = m_expectsContinue || (field->value.compare("100-continue", Qt::CaseInsensitive) == 0);
        else
        {
            if (field->name == "connection")
            {
                const QByteArrayList options = listItems({field->value});
                m_closeAsked = m_closeAsked || options.contains("close");
                m_keepAliveAsked = m_keepAliveAsked || options.contains("keep-alive");
            }
            if (field->name == "host")
                ++m_hosts;
            m_fieldLines.append(line->toByteArray());
        }
    }
}

bool RequestFramer::checkRequestLine(const QByteArrayView line)
{
    const QByteArrayList parts = line.toByteArray().split(' ');
    // "GET /path" and nothing else: HTTP/0.9, whose client reads the answer
    // as a bare body and no status line.
    if ((parts.size() == 2) && (parts.at(0) == "GET") && isTarget(parts.at(1)))
        return refuse(Refusal::Http09);
    if ((parts.size() != 3) || !HttpSyntax::isToken(parts.at(0)) || !isTarget(parts.at(1)) || !isVersion(parts.at(2)))
        return refuse(Refusal::BadRequestLine);
    if (parts.at(2).at(5) != '1')
        return refuse(Refusal::VersionNotSupported);
    m_http11 = parts.at(2).at(7) != '0';
    m_head = parts.at(0) == "HEAD";
    return true;
}

bool RequestFramer::checkFraming()
{
    // RFC 9112 section 3.2: one Host, and an HTTP/1.1 request must have it. A
    // second one must never get past the loopback check.
    if (m_hosts > 1)
        return refuse(Refusal::DuplicateHost);
    if (m_http11 && (m_hosts == 0))
        return refuse(Refusal::MissingHost);

    // RFC 9112 section 6.3: a length two readers could take two ways ends the
    // stream, so no bytes of one request are read as another.
    if (!m_codings.isEmpty())
    {
        if (!m_lengths.isEmpty())
            return refuse(Refusal::LengthWithChunked);
        if (!m_http11)
            return refuse(Refusal::CodingInHttp10);
        const QByteArrayList codings = listItems(m_codings);
        if (codings.isEmpty() || (codings.last() != "chunked"))
            return refuse(Refusal::ChunkedNotLast);
        if (codings.size() > 1)
            return refuse(Refusal::UnsupportedCoding);
        m_framed = true;
        m_part = Part::ChunkedBody;
        return true;
    }
    if (!m_lengths.isEmpty())
    {
        if (m_lengths.size() > 1)
            return refuse(Refusal::DuplicateLength);
        const QByteArray &length = m_lengths.first();
        if (!isDigits(length))
            return refuse(Refusal::BadLength);
        if ((length.size() > MaxLengthDigits) || (length.toLongLong() > m_limits.maxBodyBytes))
            return refuse(Refusal::BodyTooLarge);
        m_framed = true;
        m_bodyLeft = length.toLongLong();
        m_part = Part::Body;
    }
    return true;
}

RequestFramer::Request RequestFramer::finishRequest()
{
    Request request;
    QByteArray &wire = request.bytes;
    wire = m_requestLine + "\r\n";
    for (const QByteArray &line : std::as_const(m_fieldLines))
        wire += line + "\r\n";
    if (m_framed)
        wire += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    wire += "\r\n" + m_body;
    request.head = m_head;
    // RFC 9112 section 9.3: HTTP/1.1 persists unless "close" is asked for;
    // HTTP/1.0 only with "keep-alive".
    request.closesAfter = m_closeAsked || (!m_http11 && !m_keepAliveAsked);

    m_part = Part::Head;
    m_headBytes = 0;
    m_requestLine = QByteArray();
    m_http11 = false;
    m_head = false;
    m_closeAsked = false;
    m_keepAliveAsked = false;
    m_fieldLines.clear();
    m_lengths.clear();
    m_codings.clear();
    m_hosts = 0;
    m_fields = 0;
    m_expectsContinue = false;
    m_continueSent = false;
    m_framed = false;
    m_bodyLeft = 0;
    m_body.clear();
    m_chunks = ChunkedBody(m_limits.maxBodyBytes);
    return request;
}

bool RequestFramer::refuse(const Refusal why)
{
    m_refusal = why;
    m_buffer.clear();
    m_pos = 0;
    m_scanned = 0;
    return false;
}
