#include "common/fixedpoint.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
    // A double's fraction has at most 1074 binary digits and so at most 1074
    // decimal ones: printing that many gives the exact value, with no
    // rounding of its own that could move a tie.
    constexpr int kExactFractionDigits = 1074;
}

QString formatFixed(double value, int decimals)
{
    decimals = qBound(0, decimals, 20);
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);

    // 309 whole digits at most, the point and the exact fraction.
    static constexpr size_t kBufferSize = 310 + 1 + kExactFractionDigits;
    std::string digits(kBufferSize, '\0');
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude,
                                      std::chars_format::fixed, kExactFractionDigits);
    digits.resize(static_cast<size_t>(result.ptr - digits.data()));

    const auto point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    const bool roundUp = fraction.size() > static_cast<size_t>(decimals)
        && fraction[static_cast<size_t>(decimals)] >= '5';
    fraction.resize(static_cast<size_t>(decimals));

    std::string kept = whole + fraction;
    if (roundUp)
    {
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0; --i)
        {
            if (kept[static_cast<size_t>(i)] == '9')
            {
                kept[static_cast<size_t>(i)] = '0';
                continue;
            }
            ++kept[static_cast<size_t>(i)];
            break;
        }
        if (i < 0)
            kept.insert(kept.begin(), '1');
    }

    const size_t wholeLength = kept.size() - static_cast<size_t>(decimals);
    std::string text = kept.substr(0, wholeLength);
    if (decimals > 0)
        text += '.' + kept.substr(wholeLength);

    const bool allZero = text.find_first_not_of("0.") == std::string::npos;
    if (negative && !allZero)
        text.insert(text.begin(), '-');
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

qint64 roundHalfAwayFromZero(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or past it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (value <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::llround(value));
}
