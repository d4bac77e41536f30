#pragma once

#include <QtGlobal>

// A token rate from too few tokens or too little time says nothing (one
// token in a millisecond is no thousand tokens a second): it is shown as
// none (0) until the turn has made enough of both. A reply without a wall
// time (0) is judged by its tokens alone.
namespace TurnRate
{
    inline constexpr qint64 kMinTokens = 4;
    inline constexpr double kMinSeconds = 0.25;

    inline double shown(double rate, qint64 tokens, double wallSec)
    {
        return (tokens < kMinTokens || (wallSec > 0.0 && wallSec < kMinSeconds)) ? 0.0 : rate;
    }
}
