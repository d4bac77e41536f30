#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslSocket>

#include "faultpeer.h"

// The ways the in-process peer behaves, shared by the downloader's own table
// and the shell's: each serves `content` (the model file the catalogue
// describes) well or badly. Sockets a behaviour keeps open go to `heldOpen`,
// which the test aborts at its end.
enum class PeerBehaviour
{
    ServeRanges,          // 200, or 206 for a range: correct
    DropAfterN,           // first reply closes after kDropAt bytes, then correct
    IgnoreRange,          // always 200 with the whole file
    NoLengthWhole,        // no Content-Length, the whole file
    NoLengthOneShort,     // no Content-Length, 1 byte short
    NoLength4096Short,    // no Content-Length, 4096 bytes short
    NoLength4097Short,    // no Content-Length, 4097 bytes short
    NoLengthShortThenServe, // first reply without a length, 4000 bytes short, then correct
    WrongRangeStart,      // first reply a 206 from byte 500 (no length) whatever was asked, then correct
    RangeNotSatisfiable,  // 416 naming the part file's own length as the total
    StallThenServe,       // first reply stops after kStallAt bytes and holds the line, then correct
    NotFound,             // 404
    ServerError,          // 500
    RedirectToHttp,       // 302 to plain http
    RedirectLoop,         // 302 to itself
    RedirectKeepsRange,   // 302 to another path that serves ranges
    LengthFarAbove,       // 200 announcing three times the size
    TwelveFailuresThenServe,
    ThirteenFailures,
    HalfLength,           // 200 whose Content-Length (and body) is half the file
    FirstThousandOnly,    // 206 "bytes 0-999/<size>" for any request
    RangeShortOfTotal,    // 206 at the asked start, ending 1000 bytes before the total
    BodyOneAndAHalf,      // 200, no length, 1.5 times the file
    EndlessBody,          // 200, no length, bytes until the client gives up
    GzipEncoded,          // 200 with the file gzip-encoded (see gzipEncoded)
    HtmlPage,             // 200 with a 260-byte HTML page and its length
    HtmlPageNoLength,     // the same page, no Content-Length
    SlowDrip,             // 200, then one byte every 50 ms
    ChunkedShortOfLength, // chunked, with a Content-Length, ending 2000 bytes short of it
};

inline constexpr qint64 kDropAt = 100000;
inline constexpr qint64 kStallAt = 50000;

FaultPeer::Responder peerBehaviour(PeerBehaviour behaviour, FaultPeer &peer, const QByteArray &content,
                                   QList<QPointer<QSslSocket>> *heldOpen);

// What GzipEncoded sends for `content`: a real gzip member of it.
QByteArray gzipEncoded(const QByteArray &content);
