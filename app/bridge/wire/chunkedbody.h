#pragma once

#include <limits>

#include <QByteArray>
#include <QByteArrayView>

// Reads a chunked message body (RFC 9112 section 7.1) as it arrives: each
// chunk's size line (extensions allowed), its data and the line end after it,
// the last chunk and the trailer section. Bytes that fit none of these make
// the body malformed; there is no guessing what a sloppy sender meant.
class ChunkedBody
{
public:
    enum class Step
    {
        NeedMore,
        Done,
        Malformed,
        TooLarge, // the data would pass maxBytes
    };

    explicit ChunkedBody(qint64 maxBytes = std::numeric_limits<qint64>::max());

    // Reads from `input` at `pos` and moves `pos` past what it took; the data
    // is appended to `data` when one is given.
    Step read(QByteArrayView input, qsizetype &pos, QByteArray *data);

    qint64 dataBytes() const { return m_total; }

private:
    enum class Part
    {
        SizeLine,
        Data,
        DataEnd,
        Trailer,
    };

    Step readLine(QByteArrayView input, qsizetype &pos, QByteArrayView &line);

    qint64 m_maxBytes;
    Part m_part = Part::SizeLine;
    qint64 m_left = 0;  // data bytes of the current chunk still to come
    qint64 m_total = 0; // data bytes so far
    qsizetype m_scanned = 0; // bytes of an unfinished line searched already
    qsizetype m_trailerBytes = 0;
};
