// Which reply heads may be stored in the part file.
#include <gtest/gtest.h>

#include "hub/download/replycheck.h"

namespace
{
    constexpr qint64 kSize = 5000;
}

// Only the bytes as stored are the file: every coding but identity alone is
// refused, whatever its spelling, and so is a list that adds one to identity.
TEST(JudgeReplyHead, ContentEncodings)
{
    using K = ReplyVerdict::Kind;
    const struct
    {
        const char *encoding;
        K kind;
    } rows[] = {
        {"", K::Rewrite},
        {"identity", K::Rewrite},
        {"Identity", K::Rewrite},
        {"  identity ", K::Rewrite},
        {"gzip", K::Refuse},
        {"GZIP", K::Refuse},
        {"x-gzip", K::Refuse},
        {"br", K::Refuse},
        {" br ", K::Refuse},
        {"deflate", K::Refuse},
        {"zstd", K::Refuse},
        {"compress", K::Refuse},
        {"x-compress", K::Refuse},
        {"gzip, identity", K::Refuse},
        {"identity, gzip", K::Refuse},
        {"identity,br", K::Refuse},
        {"aes128gcm", K::Refuse},
        {"chunked", K::Refuse},
    };
    for (const auto &row : rows)
    {
        const ReplyVerdict verdict =
            judgeReplyHead({.status = 200, .contentRange = {}, .contentEncoding = row.encoding, .contentLength = kSize}, 0,
                           kSize);
        EXPECT_EQ(verdict.kind, row.kind) << '"' << row.encoding << '"';
        if (row.kind == K::Refuse)
        {
            EXPECT_TRUE(verdict.refusal.endsWith(QStringLiteral("-encoded, not as stored"))) << row.encoding;
        }
    }
}

// The same codings on a 206 that continues the part file.
TEST(JudgeReplyHead, EncodedRangesAreRefusedToo)
{
    for (const char *encoding : {"gzip", "br", "deflate", "zstd", "compress", "gzip, identity"})
    {
        const ReplyHead head{.status = 206,
                             .contentRange = "bytes 1000-4999/5000",
                             .contentEncoding = encoding,
                             .contentLength = kSize - 1000};
        EXPECT_EQ(judgeReplyHead(head, 1000, kSize).kind, ReplyVerdict::Kind::Refuse) << encoding;
    }
    const ReplyHead plain{
        .status = 206, .contentRange = "bytes 1000-4999/5000", .contentEncoding = {}, .contentLength = kSize - 1000};
    EXPECT_EQ(judgeReplyHead(plain, 1000, kSize).kind, ReplyVerdict::Kind::Append);
}
