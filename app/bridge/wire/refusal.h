#pragma once

#include <QLatin1StringView>

// Why the connection gate stopped reading a client's stream, and what it
// answers. A refusal with status 0 gets no answer: the connection closes at
// once, as the client could not read a status line.
enum class Refusal
{
    NotHttp,             // the first bytes are binary (a TLS hello, say)
    Http09,              // "GET /path" alone: such a client reads no status line
    BadRequestLine,
    VersionNotSupported, // a well-formed version other than HTTP/1.x
    RequestLineTooLong,
    HeadTooLarge,
    TooManyFields,
    BadFieldLine,        // no colon, a blank before it, a control character, a folded line
    BareCarriageReturn,
    MissingHost,         // an HTTP/1.1 request without Host
    DuplicateHost,
    LengthWithChunked,   // Content-Length and Transfer-Encoding both
    DuplicateLength,
    BadLength,
    CodingInHttp10,      // Transfer-Encoding in an HTTP/1.0 request
    ChunkedNotLast,
    UnsupportedCoding,
    MalformedChunk,
    BodyTooLarge,
};

struct RefusalReply
{
    int status = 0;
    QLatin1StringView reason; // the status line's text
    QLatin1StringView message;
};

// The status and the error message of each refusal.
RefusalReply refusalReply(Refusal why);
