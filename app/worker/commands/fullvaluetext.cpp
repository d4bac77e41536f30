/*
 * Formats a double by letting std::to_chars find its digits, then splitting the result into sign,
 * digits and exponent and joining them again in plain or exponent form. The magnitude alone
 * decides which form is used.
 */
#include "fullvaluetext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
    constexpr double ExponentBelow = 1e-6;
    constexpr double ExponentFrom = 1e21;
}

QString fullValueText(const double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return (value < 0.0) ? QStringLiteral("-inf") : QStringLiteral("inf");

    // The shortest round-trip digits in scientific form ("-1.2345e+05"),
    // laid out again below.
    char buffer[64];
    // At most 17 digits plus sign, point and exponent are written, so 64 bytes cannot run out.
    const auto converted = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    const std::string scientific(buffer, converted.ptr);
    const bool negative = scientific.front() == '-';
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
    {
        if (scientific[i] != '.')
            digits.push_back(scientific[i]);
    }
    // Parsing starts after the 'e'; atoi accepts the plus sign and leading zeros, so "+05" gives
    // 5.
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    std::string out = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form although it lies below the limit; it comes out as
    // "0.0", or "-0.0" when negative.
    if ((magnitude != 0.0) && ((magnitude < ExponentBelow) || (magnitude >= ExponentFrom)))
    {
        out += digits.front();
        if (digits.size() > 1)
            out += '.' + digits.substr(1);
        out += (exponent < 0) ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    }
    else
    {
        // Digits 12345 with exponent 2 give before = 3 and "123.45"; with exponent 5, before = 6
        // pads one zero for "123450.0". Digits 123 with exponent -3 give before = -2 and
        // "0.00123".
        const long long before = exponent + 1; // digits in front of the point
        if (before <= 0)
            out += "0." + std::string(std::size_t(-before), '0') + digits;
        else if (std::size_t(before) >= digits.size())
            out += digits + std::string(std::size_t(before) - digits.size(), '0') + ".0";
        else
            out += digits.substr(0, std::size_t(before)) + '.' + digits.substr(std::size_t(before));
    }
    return QString::fromLatin1(out);
}
