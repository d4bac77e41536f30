/*
 * Decodes a chunked body as its bytes trickle in: read() is a state machine that keeps its place
 * in m_part, so a call that ended in NeedMore is resumed by calling again once more input is
 * there. Lines go through readLine(), while data is appended in whatever pieces have arrived.
 * Between calls the caller must keep the bytes from pos on, because m_scanned counts from there.
 * After Done the state stays in the trailer, so another body needs a new object.
 */
#include "chunkedbody.h"

#include "httpsyntax.h"

namespace
{
    // A size line with its extensions, and the whole trailer section: enough
    // for any real sender, small enough that a stream of junk is cut off.
    constexpr qsizetype MaxSizeLineBytes = 4096;
    constexpr qsizetype MaxTrailerBytes = 64 * 1024;
    // 15 hex digits cannot overflow the running total.
    constexpr qsizetype MaxSizeDigits = 15;

    int hexValue(const char c)
    {
        if ((c >= '0') && (c <= '9'))
            return c - '0';
        if ((c >= 'a') && (c <= 'f'))
            return c - 'a' + 10;
        if ((c >= 'A') && (c <= 'F'))
            return c - 'A' + 10;
        return -1;
    }

    // chunk-size [ BWS ";" extensions ]; -1 for anything else.
    qint64 chunkSize(const QByteArrayView line)
    {
        qint64 size = 0;
        qsizetype digits = 0;
        while ((digits < line.size()) && (hexValue(line.at(digits)) >= 0))
        {
            // Tested before a sixteenth digit is added; leading zeros count towards the limit too.
            if (digits == MaxSizeDigits)
                return -1;
            // For "1a;x=1" this gives 1, then 1 * 16 + 10 = 26, and leaves ";x=1" as the rest.
            size = (size * 16) + hexValue(line.at(digits++));
        }
        if (digits == 0)
            return -1;
        // "5 ;a=b" passes and "5 6" does not, as what follows the blanks must begin with a
        // semicolon.
        const QByteArrayView rest = HttpSyntax::trimmedBlanks(line.sliced(digits));
        if (!rest.isEmpty() && ((rest.front() != ';') || !HttpSyntax::isFieldValue(rest)))
            return -1;
        return size;
    }
}

ChunkedBody::ChunkedBody(const qint64 maxBytes)
    : m_maxBytes(maxBytes)
{
}

ChunkedBody::Step ChunkedBody::readLine(const QByteArrayView input, qsizetype &pos, QByteArrayView &line)
{
    bool bareCr = false;
    const std::optional<QByteArrayView> taken = HttpSyntax::takeLine(input, pos, m_scanned, bareCr);
    const qsizetype limit = (m_part == Part::Trailer) ? MaxTrailerBytes - m_trailerBytes : MaxSizeLineBytes;
    // With no line end in sight m_scanned is the length of the unfinished line, so one already
    // over the limit is given up instead of being buffered further.
    if (!taken)
        return (m_scanned > limit) ? Step::Malformed : Step::NeedMore;
    if (bareCr || (taken->size() > limit))
        return Step::Malformed;
    line = *taken;
    return Step::Done;
}

ChunkedBody::Step ChunkedBody::read(const QByteArrayView input, qsizetype &pos, QByteArray *data)
{
    for (;;)
    {
        QByteArrayView line;
        switch (m_part)
        {
        case Part::SizeLine:
        {
            if (const Step step = readLine(input, pos, line); step != Step::Done)
                return step;
            const qint64 size = chunkSize(line);
            if (size < 0)
                return Step::Malformed;
            // Subtracting keeps this from overflowing, as m_total + size could. With a maximum of
            // 10 and 6 bytes read, a chunk of 5 fails (5 > 4) before its data is touched.
            if (size > m_maxBytes - m_total)
                return Step::TooLarge;
            m_left = size;
            m_part = (size == 0) ? Part::Trailer : Part::Data;
            break;
        }
        case Part::Data:
        {
            // The minimum is taken in 64 bits and is bounded by the input, so the cast loses
            // nothing. It is 0 when the input ends right after the size line.
            const qsizetype take = qsizetype(std::min<qint64>(m_left, input.size() - pos));
            if (data)
                data->append(input.sliced(pos, take));
            pos += take;
            m_left -= take;
            m_total += take;
            if (m_left > 0)
                return Step::NeedMore;
            m_part = Part::DataEnd;
            break;
        }
        case Part::DataEnd:
            // Exactly a line end after the data: a chunk that runs on is not
            // read as the start of the next one.
            if (const Step step = readLine(input, pos, line); step != Step::Done)
                return step;
            if (!line.isEmpty())
                return Step::Malformed;
            m_part = Part::SizeLine;
            break;
        case Part::Trailer:
            if (const Step step = readLine(input, pos, line); step != Step::Done)
                return step;
            if (line.isEmpty())
                return Step::Done;
            // Trailer fields are checked for syntax only; their contents are dropped.
            if (!HttpSyntax::parseField(line))
                return Step::Malformed;
            m_trailerBytes += line.size() + 2;
            break;
        }
    }
}
