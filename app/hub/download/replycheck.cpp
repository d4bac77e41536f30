/*
 * Judges a reply by its status and headers alone, against the part file's length and the
 * catalogue's size. The checks run in a fixed order (status, encoding, range, length), and the
 * first that fails ends the judgement with a text for the user. A reply that passes them all is
 * appended for a 206 and rewrites the file for a 200. No state is kept between calls.
 */
#include "hub/download/replycheck.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace
{
    struct ContentRange
    {
        qint64 first = 0;
        qint64 last = 0;
        qint64 total = 0;
    };

    // "bytes 1000-4999/5000"; nothing for anything else ("*" forms included).
    std::optional<ContentRange> parseContentRange(const QByteArray &value)
    {
        // At most 18 digits, so each number fits a qint64 and toLongLong() cannot overflow.
        static const QRegularExpression pattern(uR"(^\s*bytes\s+(\d{1,18})-(\d{1,18})/(\d{1,18})\s*\z)"_s);
        const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
        if (!match.hasMatch())
            return std::nullopt;
        return ContentRange{match.captured(1).toLongLong(), match.captured(2).toLongLong(),
                            match.captured(3).toLongLong()};
    }

    ReplyVerdict refuse(const QString &why)
    {
        return ReplyVerdict{.kind = ReplyVerdict::Kind::Refuse, .refusal = why};
    }
}

ReplyVerdict judgeReplyHead(const ReplyHead &head, qint64 offset, qint64 sizeBytes)
{
    if (head.status != 200 && head.status != 206)
        return refuse(u"HTTP %1 from Hugging Face"_s.arg(head.status));

    const QByteArray encoding = head.contentEncoding.trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return refuse(u"The server sent the file %1-encoded, not as stored"_s.arg(QString::fromLatin1(encoding)));

    ReplyVerdict verdict;
    qint64 missing = sizeBytes;
    if (head.status == 206)
    {
        const std::optional<ContentRange> range = parseContentRange(head.contentRange);
        // All three strings go into one arg() call, so a "%2" inside the server's own text is not
        // replaced.
        if (!range || range->first != offset || range->last != sizeBytes - 1 || range->total != sizeBytes)
            return refuse(u"The server's range \"%1\" does not continue the file at byte %2 of %3"_s.arg(
                QString::fromLatin1(head.contentRange.trimmed()), QString::number(offset), QString::number(sizeBytes)));
        verdict.kind = ReplyVerdict::Kind::Append;
        missing = sizeBytes - offset;
    }
    else
    {
        verdict.kind = ReplyVerdict::Kind::Rewrite;
    }

    // A reply without a length passes: only the end of its body can tell. With 1000 of 5000 bytes
    // stored, a 206 must state 4000 and a 200 must state 5000.
    if (head.contentLength && *head.contentLength != missing)
        return refuse(u"The server announced %1 bytes where %2 were expected"_s.arg(*head.contentLength).arg(missing));
    return verdict;
}
