#pragma once

#include <QByteArray>

#include "chunkedbody.h"

// Follows the replies the HTTP server writes on one connection, without
// changing a byte of them, to know where each ends: by its Content-Length,
// its chunks, or the server closing. A reply that cannot be followed ends
// only when the server closes.
class ResponseFramer
{
public:
    void append(QByteArrayView bytes);
    // The server closed its side: a reply read to its close is whole.
    void serverClosed();

    // Final replies completed since the last call (interim 1xx ones do not count).
    int takeFinished();
    // The last finished reply said the server closes the connection after it.
    bool closesAfter() const { return m_closesAfter; }
    // Bytes of a reply are in that is not whole yet.
    bool midReply() const;

private:
    enum class Part
    {
        Head,
        Body,
        ChunkedBody,
        UntilClose,
    };

    void readHead(QByteArrayView head);
    void finishReply();

    QByteArray m_buffer; // a reply head or chunk line not whole yet
    Part m_part = Part::Head;
    qint64 m_bodyLeft = 0;
    ChunkedBody m_chunks;
    int m_finished = 0;
    bool m_replyClosesAfter = false;
    bool m_closesAfter = false;
};
