#pragma once

// Double-to-integer conversions of the calculators. A count, a whole quantity
// or a number of hours is printed with %lld or %d, and converting a double
// outside the target's range is undefined; these conversions refuse such a
// value instead, and the calculator then gives no answer.

#include <climits>
#include <cmath>

// Largest magnitude a printed whole figure may have: beyond it a double no
// longer holds every integer, so the figure would not be exact anyway.
inline constexpr double kMaxWholeFigure = 1e15;

// The double as a long long, when it is finite and below kMaxWholeFigure in magnitude.
inline bool to_whole_figure(double x, long long & out) {
    if (!std::isfinite(x) || std::fabs(x) >= kMaxWholeFigure) {
        return false;
    }
    out = static_cast<long long>(x);
    return true;
}

// The double as an int, when it is finite and within int's range.
inline bool to_int_figure(double x, int & out) {
    if (!std::isfinite(x) || x >= static_cast<double>(INT_MAX) || x <= static_cast<double>(INT_MIN)) {
        return false;
    }
    out = static_cast<int>(x);
    return true;
}
