/*
 * A fixed table from each Refusal to the status, reason and message sent to the client. It keeps
 * no state, and the texts are literals, so the views returned stay valid for the life of the
 * program.
 */
#include "refusal.h"

namespace
{
    using namespace Qt::Literals::StringLiterals;

    constexpr QLatin1StringView BadRequest = "Bad Request"_L1;
    constexpr QLatin1StringView HeadersTooLarge = "Request Header Fields Too Large"_L1;
}

RefusalReply refusalReply(const Refusal why)
{
    // Without a default label, compilers can warn when a new Refusal has no case here.
    switch (why)
    {
    case Refusal::NotHttp:
    // An empty reply has status 0, on which the gate closes without writing.
    case Refusal::Http09: return {};
    case Refusal::BadRequestLine: return {400, BadRequest, "Malformed request line"_L1};
    case Refusal::VersionNotSupported:
        return {505, "HTTP Version Not Supported"_L1, "Only HTTP/1.0 and HTTP/1.1 are served"_L1};
    // RequestFramer applies one head limit to both: running over it before the request line is
    // complete gives 414, afterwards 431.
    case Refusal::RequestLineTooLong: return {414, "URI Too Long"_L1, "Request line too long"_L1};
    case Refusal::HeadTooLarge: return {431, HeadersTooLarge, "Request head too large"_L1};
    case Refusal::TooManyFields: return {431, HeadersTooLarge, "Too many header fields"_L1};
    case Refusal::BadFieldLine: return {400, BadRequest, "Malformed header field"_L1};
    case Refusal::BareCarriageReturn: return {400, BadRequest, "Carriage return without line feed in the request head"_L1};
    case Refusal::MissingHost: return {400, BadRequest, "An HTTP/1.1 request needs one Host field"_L1};
    case Refusal::DuplicateHost: return {400, BadRequest, "More than one Host field"_L1};
    case Refusal::LengthWithChunked: return {400, BadRequest, "Content-Length together with Transfer-Encoding"_L1};
    case Refusal::DuplicateLength: return {400, BadRequest, "More than one Content-Length"_L1};
    case Refusal::BadLength: return {400, BadRequest, "Content-Length is not a number of bytes"_L1};
    case Refusal::CodingInHttp10: return {400, BadRequest, "Transfer-Encoding in an HTTP/1.0 request"_L1};
    // "chunked, gzip" ends up here, since the end of such a body cannot be found. "gzip, chunked"
    // can be framed but not decoded, and gets the 501 below.
    case Refusal::ChunkedNotLast: return {400, BadRequest, "The last transfer coding is not chunked"_L1};
    case Refusal::UnsupportedCoding: return {501, "Not Implemented"_L1, "Only the chunked transfer coding is read"_L1};
    case Refusal::MalformedChunk: return {400, BadRequest, "Malformed chunked body"_L1};
    case Refusal::BodyTooLarge: return {413, "Content Too Large"_L1, "Request body too large"_L1};
    }
    // Reached only by a value outside the enumerators, which still gets a valid answer.
    return {400, BadRequest, "Malformed request"_L1};
}
