#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayList>

#include "chunkedbody.h"
#include "refusal.h"

// Cuts a client's byte stream into HTTP/1.x requests, strictly: a request
// whose framing two readers could read two ways (RFC 9112 section 6.3), a
// malformed head, or one over the limits stops the stream with a refusal,
// and nothing after it is read. Each whole request comes out in one plain
// form, so the server behind reads exactly what was checked here: the head
// as sent without Content-Length, Transfer-Encoding and Expect fields and
// with the body's length in one Content-Length, then the body (a chunked one
// decoded). A HEAD request goes on as the GET it mirrors (RFC 9110 section
// 9.3.2), so the server's reply is framed the same whichever way the server
// treats HEAD; the gate drops the body. A request after which the client
// wants the connection closed is the last one read (RFC 9112 section 9.6).
class RequestFramer
{
public:
    struct Limits
    {
        qsizetype maxHeadBytes = 64 * 1024; // request line and fields
        int maxFields = 128;
        qint64 maxBodyBytes = 8 * 1024 * 1024;
    };

    // One whole request as it goes on to the server.
    struct Request
    {
        QByteArray bytes;
        bool head = false;        // sent as HEAD: the client reads no body in the reply
        bool closesAfter = false; // "Connection: close", or HTTP/1.0 without keep-alive
    };

    explicit RequestFramer(Limits limits);

    void append(QByteArrayView bytes);
    // The next whole request; nothing while more bytes are needed, once the
    // stream was refused, or after the request that closes the connection.
    std::optional<Request> takeRequest();
    std::optional<Refusal> refusal() const { return m_refusal; }

    // The head of a request is in whose client waits for "100 Continue"
    // before it sends the body, and none has been sent.
    bool awaitsContinue() const;
    // The length a request whose head is in announces for its body, while
    // that body is still being read; none for a chunked body.
    std::optional<qint64> announcedBodyBytes() const;
    void continueSent() { m_continueSent = true; }

private:
    enum class Part
    {
        Head,
        Body,
        ChunkedBody,
    };

    bool readHead();
    bool checkRequestLine(QByteArrayView line);
    bool checkFraming();
    Request finishRequest();
    // Stops the stream; false, for the reader that met the fault.
    bool refuse(Refusal why);

    Limits m_limits;
    QByteArray m_buffer;
    qsizetype m_pos = 0;     // bytes of m_buffer taken
    qsizetype m_scanned = 0; // bytes after m_pos searched for a line end
    std::optional<Refusal> m_refusal;
    bool m_lastTaken = false; // the request that closes the connection is out

    // The request being read.
    Part m_part = Part::Head;
    qsizetype m_headBytes = 0;
    QByteArray m_requestLine;
    bool m_http11 = false;
    bool m_head = false;
    bool m_closeAsked = false; // a "close" connection option
    bool m_keepAliveAsked = false;
    QByteArrayList m_fieldLines; // as they go on: without the framing fields
    QByteArrayList m_lengths;    // Content-Length values
    QByteArrayList m_codings;    // Transfer-Encoding values
    int m_hosts = 0;
    int m_fields = 0;
    bool m_expectsContinue = false;
    bool m_continueSent = false;
    bool m_framed = false; // it carries a body length (Content-Length or chunked)
    qint64 m_bodyLeft = 0;
    QByteArray m_body;
    ChunkedBody m_chunks;
};
