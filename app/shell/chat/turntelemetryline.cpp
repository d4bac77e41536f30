/*
 * Builds one line from a turn's counters, left to right: lane, tokens, sweeps and time, rate,
 * stream figures and a status mark. The bracketed channel figures appear only when the counters
 * give them a meaning.
 */
#include "shell/chat/turntelemetryline.h"

#include <algorithm>

#include "common/fixedpoint.h"

using namespace Qt::Literals::StringLiterals;

QString turnTelemetryLine(const ChatTurnItem &turn)
{
    const qint64 channels = turn.activeChannels;
    const qint64 tokens = turn.generatedTokens;
    const qint64 sweeps = turn.totalSweeps;
    // Channel tokens only mean something when every sweep fed all channels.
    const bool perChannel = channels >= 3 && sweeps >= 1 && tokens <= sweeps;

    QString line;
    // Fewer than two channels, zero included, get a fixed label. From two up, each channel counts
    // four slots, capped at 16: 3 channels show 12/16, 5 show 16/16.
    if (channels < 2)
        line = turn.wasBurstMode ? u"[REFLEX 0% Flood] "_s : u"[1-CH STREAM \u2022 4/16 slots \u2022 0% Flood] "_s;
    else
        line = u"[A\u21c4B "_s + QString::number(channels) + u"-CH \u2022 "_s
               + QString::number(std::clamp<qint64>(channels * 4, 4, 16)) + u"/16 slots \u2022 0% Flood] "_s;
    line += u"Landing: "_s + QString::number(tokens) + u" toks"_s;
    // 4 channels with 10 tokens in 12 sweeps add "40 ch-toks"; with 13 tokens in 12 sweeps the
    // bracket is left out.
    if (perChannel)
        line += u" ("_s + QString::number(tokens * channels) + u" ch-toks)"_s;
    // No rate (too few tokens or too little time to measure one): a dash.
    const bool rated = turn.tokPerSec > 0.0;
    line += u" / "_s + QString::number(sweeps) + u" sweeps in "_s + formatFixed(turn.turnWallSec, 2) + u"s \u2022 "_s
            + (rated ? formatFixed(turn.tokPerSec, 2) : u"\u2014"_s) + u" tok/s"_s;
    // Both conditions are needed: without a rate the product would print as a number beside the
    // dash.
    if (perChannel && rated)
        line += u" ("_s + formatFixed(turn.tokPerSec * double(channels), 2) + u" ch-tok/s)"_s;
    line += u" \u2022 "_s + formatFixed(turn.odirectMbPerSec, 0) + u" MB/s UFS \u2022 Zero-Stall: "_s
            + formatFixed(turn.hotCacheHitPct, 0) + u"% \u2022 "_s;
    // Any status other than 1 and 2 takes the last label.
    line += turn.ch6Status == 1 ? u"PFC:\u2713Fact"_s : turn.ch6Status == 2 ? u"PFC:\u2713Fixed"_s : u"PFC:\u2713Clean"_s;
    return line;
}
