/*
 * Turns a named behaviour into a responder for FaultPeer, which plays one kind of server, good or
 * faulty, against the downloader. The responder picks its reply by behaviour and, where a fault
 * should pass, by the request's index: the first requests fail and later ones are served properly,
 * which shows whether a download recovers. Most faults go through FaultPeer::reply(), which closes
 * the socket; those that need an open connection, or framing of their own, write to the socket
 * directly. Helpers build headers, timed bodies and a gzip file.
 */
#include "peerbehaviours.h"

#include <array>

#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace
{
    QByteArray lengthHeader(qint64 n)
    {
        return "Content-Length: " + QByteArray::number(n);
    }

    QByteArray rangeHeader(qint64 first, qint64 last, qint64 total)
    {
        return "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
               + QByteArray::number(total);
    }

    // The start of a "bytes=N-" range: 1000 for "bytes=1000-", and 0 when the request has no
    // range.
    qint64 requestedStart(const FaultPeer::Request &request)
    {
        const QByteArray range = request.header("range");
        return range.startsWith("bytes=") ? range.mid(6, range.size() - 7).toLongLong() : 0;
    }

    // Writes the head now and then one piece every `intervalMs` until the
    // socket goes; `next` gives the piece, or an empty one to stop there.
    void writeOverTime(QSslSocket *socket, const QByteArray &head, int intervalMs, std::function<QByteArray()> next)
    {
        socket->write(head);
        // A child of the socket, so the timer is deleted with it and never writes to a socket that
        // is gone.
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, next] {
            const QByteArray piece = next();
            if (piece.isEmpty())
                timer->stop();
            else
                socket->write(piece);
        });
        timer->start(intervalMs);
    }

    const QByteArray kHtmlPage = [] {
        QByteArray page = "<!DOCTYPE html><html><head><title>Sign in</title></head><body><p>Please sign in "
                          "to download this file.</p>";
        // Pads the page to exactly 260 bytes: the text so far has 106 and the closing tags 14, so
        // 140 spaces are added.
        page += QByteArray(260 - page.size() - 14, ' ');
        return page + "</body></html>";
    }();

    // The CRC-32 that gzip uses, least significant bit first. The table holds the effect of each
    // byte value and is built once, on the first call. Empty input gives 0, as the start value and
    // the final XOR cancel out.
    quint32 crc32(const QByteArray &bytes)
    {
        static const std::array<quint32, 256> table = [] {
            std::array<quint32, 256> t {};
            for (quint32 i = 0; i < 256; ++i)
            {
                quint32 c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : bytes)
            c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    }

    // Lowest byte first, whatever the byte order of the machine: 0x01020304 is appended as 04 03
    // 02 01.
    void appendLittleEndian(QByteArray &out, quint32 value)
    {
        for (int i = 0; i < 4; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    }
}

QByteArray gzipEncoded(const QByteArray &content)
{
    // qCompress gives a 4-byte length, then a zlib stream: a 2-byte header,
    // the deflate data and a 4-byte checksum. gzip wraps the same deflate data.
    const QByteArray zlib = qCompress(content, 9);
    // Skips 6 bytes in front and drops 4 at the end: a qCompress() result of 100 bytes leaves 90.
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    // The explicit length is needed because the header contains zero bytes, at which a plain
    // string literal would end.
    QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    gzip += deflate;
    // gzip's trailer is computed from the content before compression: first its checksum, then its
    // length modulo 2^32.
    appendLittleEndian(gzip, crc32(content));
    appendLittleEndian(gzip, quint32(content.size()));
    return gzip;
}

// The peer must be listening before this is called, as its port and URL are read here and not at
// the first request. The responder keeps its own copy of `content`, but only the pointer
// `heldOpen`, so that list, when given, must outlive it.
FaultPeer::Responder peerBehaviour(PeerBehaviour behaviour, FaultPeer &peer, const QByteArray &content,
                                   QList<QPointer<QSslSocket>> *heldOpen)
{
    const QString selfUrl = peer.url(u"/a/model.gguf"_s);
    const quint16 port = peer.port();
    return [=](int index, const FaultPeer::Request &request, QSslSocket *socket) {
        const qint64 size = content.size();
        const auto hold = [heldOpen, socket] {
            if (heldOpen)
                heldOpen->append(socket);
        };
        switch (behaviour)
        {
        case PeerBehaviour::ServeRanges:
            FaultPeer::serveFile(socket, request, content, true);
            break;
        // The first reply promises the whole file and closes after kDropAt bytes, so the stated
        // length exposes the break. Later requests may resume by range.
        case PeerBehaviour::DropAfterN:
            if (index == 0)
                FaultPeer::reply(socket, 200, {lengthHeader(size)}, content.left(kDropAt));
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        // A 200 with the whole file even when a range was asked for; appending it to a part file
        // would store the beginning twice.
        case PeerBehaviour::IgnoreRange:
            FaultPeer::serveFile(socket, request, content, false);
            break;
        case PeerBehaviour::NoLengthWhole:
            FaultPeer::reply(socket, 200, {}, content);
            break;
        // Without a length the close looks like a regular end, so only the catalogue's size shows
        // that one byte is missing.
        case PeerBehaviour::NoLengthOneShort:
            FaultPeer::reply(socket, 200, {}, content.left(size - 1));
            break;
        case PeerBehaviour::NoLength4096Short:
            FaultPeer::reply(socket, 200, {}, content.left(size - 4096));
            break;
        // The first body lacks its last 4000 bytes; a client that kept the rest asks for a range
        // starting at size - 4000 and gets a 206.
        case PeerBehaviour::NoLengthShortThenServe:
            if (index == 0)
                FaultPeer::reply(socket, 200, {}, content.left(size - 4000));
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        case PeerBehaviour::NoLength4097Short:
            FaultPeer::reply(socket, 200, {}, content.left(size - 4097));
            break;
        // The first reply starts at byte 500 whatever was asked, so judgeReplyHead() refuses it
        // for an empty part file, whose offset is 0.
        case PeerBehaviour::WrongRangeStart:
            // No length: only the range says where the bytes belong.
            if (index == 0)
                FaultPeer::reply(socket, 206, {rangeHeader(500, size - 1, size)}, content.mid(500));
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        // Names the requested start as the file's total size, as if a part file of that length
        // were already complete. judgeReplyHead() refuses it by its status.
        case PeerBehaviour::RangeNotSatisfiable:
            FaultPeer::reply(socket, 416,
                             {"Content-Range: bytes */" + QByteArray::number(requestedStart(request)), lengthHeader(0)},
                             {});
            break;
        // The first reply sends kStallAt bytes and then leaves the socket open and silent: no
        // error or close ends the attempt, only a timeout of the client's.
        case PeerBehaviour::StallThenServe:
            if (index == 0)
            {
                socket->write("HTTP/1.1 200 OK\r\n" + lengthHeader(size) + "\r\n\r\n" + content.left(kStallAt));
                hold();
            }
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        case PeerBehaviour::NotFound:
            FaultPeer::reply(socket, 404, {lengthHeader(9)}, "not found");
            break;
        case PeerBehaviour::ServerError:
            FaultPeer::reply(socket, 500, {lengthHeader(4)}, "oops");
            break;
        // The target has the same host, port and path but plain http, so the scheme alone is what
        // a client can object to.
        case PeerBehaviour::RedirectToHttp:
            FaultPeer::reply(socket, 302,
                             {"Location: http://127.0.0.1:" + QByteArray::number(port) + "/a/model.gguf",
                              lengthHeader(0)},
                             {});
            break;
        // Every request is sent back to the same address, so only the client's own limit on
        // redirects ends it.
        case PeerBehaviour::RedirectLoop:
            FaultPeer::reply(socket, 302, {"Location: " + selfUrl.toUtf8(), lengthHeader(0)}, {});
            break;
        // The second request gets a 206 only if the client repeated its Range header after the
        // redirect; without it the whole file comes as a 200. Both requests count in `index`.
        case PeerBehaviour::RedirectKeepsRange:
            if (request.line.startsWith("GET /a/"))
                FaultPeer::reply(socket, 302, {"Location: /b/model.gguf", lengthHeader(0)}, {});
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        // The body is the correct file, but the length stated is three times its size, so the head
        // alone is reason to refuse it.
        case PeerBehaviour::LengthFarAbove:
            FaultPeer::reply(socket, 200, {lengthHeader(size * 3)}, content);
            break;
        // With maxRetries at 12 a download has 13 attempts, at index 0 to 12. Twelve failures
        // leave the last attempt to succeed; thirteen use them all up, and only a new download
        // would be served.
        case PeerBehaviour::TwelveFailuresThenServe:
        case PeerBehaviour::ThirteenFailures:
            if (index < (behaviour == PeerBehaviour::TwelveFailuresThenServe ? 12 : 13))
                FaultPeer::reply(socket, 500, {lengthHeader(4)}, "oops");
            else
                FaultPeer::serveFile(socket, request, content, true);
            break;
        // Length and body agree, so the transfer itself ends without error; for a 5000-byte file
        // the stated 2500 is not the 5000 that judgeReplyHead() expects of a 200.
        case PeerBehaviour::HalfLength:
            FaultPeer::reply(socket, 200, {lengthHeader(size / 2)}, content.left(size / 2));
            break;
        // Always bytes 0 to 999, whatever start was asked for. Even at offset 0 the range is
        // refused, because it does not reach the end of a longer file.
        case PeerBehaviour::FirstThousandOnly:
            FaultPeer::reply(socket, 206, {lengthHeader(1000), rangeHeader(0, 999, size)}, content.left(1000));
            break;
        case PeerBehaviour::RangeShortOfTotal:
        {
            const qint64 from = requestedStart(request);
            // Stops 1000 bytes before the end: for 5000 bytes from 0 the range is 0-3999/5000 with
            // a length of 4000. Start, total and length are consistent, so only the last byte of
            // the range gives it away.
            const qint64 last = size - 1001;
            FaultPeer::reply(socket, 206, {lengthHeader(last - from + 1), rangeHeader(from, last, size)},
                             content.mid(from, last - from + 1));
            break;
        }
        // No length is stated, so the head passes and the surplus shows only while the body is
        // read: 7500 bytes for a file of 5000.
        case PeerBehaviour::BodyOneAndAHalf:
            FaultPeer::reply(socket, 200, {}, content + content.left(size / 2));
            break;
        case PeerBehaviour::EndlessBody:
            hold();
            // The whole file comes first, then 64 KiB on every tick of 1 ms. The piece is never
            // empty, so the timer runs until the client closes.
            writeOverTime(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + content, 1,
                          [] { return QByteArray(64 * 1024, 'z'); });
            break;
        case PeerBehaviour::GzipEncoded:
        {
            // The stated length is that of the compressed body, so the transfer is consistent in
            // itself and the encoding header is what tells.
            const QByteArray body = gzipEncoded(content);
            FaultPeer::reply(socket, 200, {"Content-Encoding: gzip", lengthHeader(body.size())}, body);
            break;
        }
        case PeerBehaviour::HtmlPage:
            FaultPeer::reply(socket, 200, {"Content-Type: text/html", lengthHeader(kHtmlPage.size())}, kHtmlPage);
            break;
        // judgeReplyHead() does not look at the content type, so without a length this head passes
        // and only the size of the body, 260 bytes, shows that it is not the file.
        case PeerBehaviour::HtmlPageNoLength:
            FaultPeer::reply(socket, 200, {"Content-Type: text/html"}, kHtmlPage);
            break;
        case PeerBehaviour::SlowDrip:
        {
            hold();
            // Shared, because copies of the callback must advance the same position. One byte
            // every 50 ms makes about 500 in a window of 25 s, far below the default stallMinBytes
            // of 32768. Past the end mid() is empty, which stops the timer.
            auto next = std::make_shared<qint64>(0);
            writeOverTime(socket, "HTTP/1.1 200 OK\r\n" + lengthHeader(size) + "\r\n\r\n", 50,
                          [content, next] { return content.mid((*next)++, 1); });
            break;
        }
        case PeerBehaviour::ChunkedShortOfLength:
        {
            // Well-formed chunking that simply ends early: the transfer itself
            // reports no error, only the stated length tells.
            const qint64 from = requestedStart(request);
            const QByteArray body = content.mid(from, size - from - 2000);
            QByteArray head = "HTTP/1.1 " + QByteArray(from > 0 ? "206" : "200") + " X\r\nConnection: close\r\n"
                              + "Transfer-Encoding: chunked\r\n" + lengthHeader(size - from) + "\r\n";
            if (from > 0)
                head += rangeHeader(from, size - 1, size) + "\r\n";
            QByteArray chunked;
            for (qsizetype at = 0; at < body.size(); at += 16384)
            {
                // Each chunk is preceded by its size in hexadecimal. For a file of 40000 bytes
                // from 0 the body has 38000, sent as chunks of 16384, 16384 and 5232, marked 4000,
                // 4000 and 1470.
                const QByteArray piece = body.mid(at, 16384);
                chunked += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            // The zero chunk ends the body properly, so the close after it does not count as a
            // broken transfer.
            socket->write(head + "\r\n" + chunked + "0\r\n\r\n");
            socket->disconnectFromHost();
            break;
        }
        }
    };
}
