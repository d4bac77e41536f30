/*
 * Collects the current call stack with backtrace, turns it into text and drops the innermost
 * frame.
 */
#include "common/stacklines.h"

#include <cstdlib>
#include <execinfo.h>

QStringList captureStackLines(int maxLines)
{
    QStringList lines;
    if (maxLines <= 0)
        return lines;

    // One more than asked for: the first frame is this function.
    constexpr int kMaxFrames = 64;
    void *frames[kMaxFrames];
    // From 64 lines upwards the frame cap decides: 64 frames leave at most 63 lines.
    const int wanted = qMin(maxLines + 1, kMaxFrames);
    const int count = backtrace(frames, wanted);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return lines;
    for (int i = 1; i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    // The array and its strings are one allocation, so the strings must not be freed singly.
    std::free(symbols);
    return lines;
}
