/*
 * Walks back from the end to the last lead byte and compares the length it announces with the
 * bytes present.
 */
#include "common/utf8tail.h"

qsizetype utf8IncompleteTail(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back)
    {
        const auto byte = static_cast<unsigned char>(bytes.at(n - back));
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const qsizetype needed = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
        // E2 82 at the end: the lead at back = 2 needs 3 bytes, so 2 is returned.
        return needed > back ? back : 0;
    }
    return 0;
}
