/*
 * Turns seconds into clock text by rounding to a whole number first and splitting that into hours,
 * minutes and seconds.
 */
#include "hub/download/etatext.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kMaxSeconds = 359999.0; // 99:59:59

    QString twoDigits(long long value)
    {
        return QString::number(value).rightJustified(2, u'0');
    }
}

QString formatEtaSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return QStringLiteral("00:00");
    // Clamped before the conversion: a huge double does not fit an integer.
    const long long total = std::llround(std::clamp(seconds, 0.0, kMaxSeconds));
    // Splitting the rounded total lets carries work: 59.6 becomes 60 and gives "01:00", and 3661
    // gives "1:01:01".
    const long long hours = total / 3600;
    const long long minutes = (total % 3600) / 60;
    const long long secs = total % 60;
    if (hours < 1)
        return twoDigits(minutes) + u':' + twoDigits(secs);
    return QString::number(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(secs);
}
