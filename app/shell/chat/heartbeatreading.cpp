/*
 * Reads the engine's eight live numbers into named fields and derives the status line from them.
 * The phase and branch count together choose the wording, and rate supplies the speed for both
 * forms of the line.
 */
#include "shell/chat/heartbeatreading.h"

#include "common/fixedpoint.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr qint64 kDecodePhase = 2;
    constexpr qint64 kCenterTapBranches = 6;
}

HeartbeatReading HeartbeatReading::fromStats(const std::array<double, 8> &s)
{
    // Fills the fields by position, so their declaration order must match the order of the
    // statistics. The first four are counts and are rounded to whole numbers.
    return {roundHalfAwayFromZero(s[0]), roundHalfAwayFromZero(s[1]), roundHalfAwayFromZero(s[2]),
            roundHalfAwayFromZero(s[3]), s[4], s[5], s[6], s[7]};
}

double HeartbeatReading::rate() const
{
    // 50 tokens in 4 s give 12.5; the time limit also rules out division by zero.
    return (seconds > 0.2 && tokens > 0) ? double(tokens) / seconds : 0.0;
}

bool HeartbeatReading::wantsSpoolRead() const
{
    return phase == kDecodePhase && tokens > 0 && branches != kCenterTapBranches;
}

QString HeartbeatReading::statusLine() const
{
    const QString tail = u" tok/s \u2022 "_s + formatFixed(seconds, 0) + u"s \u2022 RSS "_s + formatFixed(rssMb, 0)
                         + u" MB"_s;
    if (branches == kCenterTapBranches && phase == kDecodePhase)
    {
        // Each token counts once per branch here: 10 tokens show as 60 ch-toks.
        return u"\u26a1 Phantom 6-CH Center-Tap \u2022 "_s + QString::number(tokens) + u" toks ("_s
               + QString::number(tokens * kCenterTapBranches) + u" ch-toks) \u2022 "_s + formatFixed(rate(), 2) + tail;
    }
    const QString label = phase == 1 ? u"Prefill"_s : phase == kDecodePhase ? u"Turbo Spool"_s : u"Scan"_s;
    // Tokens gained per sweep: 30 tokens in 12 sweeps show as 2.50x. Before the first token or
    // sweep it stays at 1.
    const double ratio = (tokens >= 1 && sweeps >= 1) ? double(tokens) / double(sweeps) : 1.0;
    return u"\u26a1 "_s + label + u" \u2022 "_s + QString::number(tokens) + u" toks in "_s + QString::number(sweeps)
           + u" sweeps ("_s + formatFixed(ratio, 2) + u"x DLSS!) \u2022 "_s + formatFixed(rate(), 2) + tail;
}
