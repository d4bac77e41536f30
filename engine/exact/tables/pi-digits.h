#pragma once

// The pi-digit stage's data: the ordinal words and the first decimals of pi.
// The data lives in pi-digits.cpp.

#include <cstddef>

struct ch1_ordinal {
    const char * word;
    int          value;
};

extern const ch1_ordinal ch1_ordinals[];
extern const size_t      ch1_ordinal_count;

// "1415926535...": decimal n (1-based) is ch1_pi_decimals[n - 1].
extern const char   ch1_pi_decimals[];
inline constexpr int ch1_pi_decimal_count = 50;
