/*
 * Converts statistics doubles to integers and flags, keeping out-of-range values away from the
 * integer cast.
 */
#include "replynumbers.h"

#include <cmath>
#include <limits>

qint64 ReplyNumbers::roundHalfAway(const double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // 2.5 becomes 3 and -2.5 becomes -3.
    const double rounded = std::round(value);
    if (rounded >= limit)
        return std::numeric_limits<qint64>::max();
    // -2^63 itself fits, so only values below it saturate.
    if (rounded < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(rounded);
}

bool ReplyNumbers::isFlag(const double value)
{
    return value >= 0.5;
}
