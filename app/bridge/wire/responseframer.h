#pragma once

#include <deque>

#include <QByteArray>

#include "chunkedbody.h"

// Follows the replies the HTTP server writes on one connection to know where
// each ends: by its Content-Length, its chunks, or the server closing. A
// reply that cannot be followed ends only when the server closes. It passes
// them on unchanged but for two things the request decides: the reply to a
// HEAD loses its body (the server answered the GET it was sent as), and the
// reply to the last request of a connection says "Connection: close".
class ResponseFramer
{
public:
    // The kind of request the next final reply answers, in the order the
    // requests went to the server.
    struct Answering
    {
        bool head = false;
        bool closesAfter = false;
    };
    void expectReply(Answering request) { m_expected.push_back(request); }

    // Takes what the server wrote; returns the bytes for the client. A reply
    // head is held until it is whole.
    QByteArray append(QByteArrayView bytes);
    // The server closed its side: a reply read to its close is whole.
    void serverClosed();

    // Final replies completed since the last call (interim 1xx ones do not count).
    int takeFinished();
    // The last finished reply said, or was made to say, that the connection
    // closes after it.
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

    // The head as the client gets it.
    QByteArray readHead(QByteArrayView head);
    void finishReply();

    QByteArray m_buffer; // a reply head or chunk line not whole yet
    Part m_part = Part::Head;
    qint64 m_bodyLeft = 0;
    ChunkedBody m_chunks;
    std::deque<Answering> m_expected;
    bool m_dropBody = false; // the reply being read answers a HEAD
    int m_finished = 0;
    bool m_replyClosesAfter = false;
    bool m_closesAfter = false;
};
