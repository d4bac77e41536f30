#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Whether the head of a reply may be stored in the part file: a download is
// complete only when the file holds exactly the catalogue's size, so a reply
// is refused as soon as its head shows it cannot lead there.

struct ReplyHead
{
    int status = 0;
    QByteArray contentRange;    // empty when absent
    QByteArray contentEncoding; // empty when absent
    std::optional<qint64> contentLength;
};

struct ReplyVerdict
{
    enum class Kind
    {
        Append,  // a 206 that continues the part file
        Rewrite, // a 200: the whole file, from its first byte
        Refuse,  // see `refusal`; the part file is left as it is
    };

    Kind kind = Kind::Refuse;
    QString refusal;
};

// `offset` is the part file's length (the range asked for starts there);
// `sizeBytes` the catalogue's size of the whole file.
//  - a status other than 200 or 206 is refused ("HTTP <code> from Hugging
//    Face"), a 416 included;
//  - a content encoding other than identity alone is refused (a list that
//    names identity beside another coding included): the stored bytes would
//    not be the file's;
//  - a 206 must name the range <offset>-<size-1>/<size>;
//  - a stated length must be what is still missing (the whole size for a 200).
ReplyVerdict judgeReplyHead(const ReplyHead &head, qint64 offset, qint64 sizeBytes);
