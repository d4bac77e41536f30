// Statistics arrays for the export tests: prefilled with a value no export
// writes, so a test sees which slots a call touched.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace stats_arrays {

inline constexpr double kSentinel = 12345.0;

template <size_t N>
std::array<double, N> filled() {
    std::array<double, N> a;
    a.fill(kSentinel);
    return a;
}

template <size_t N>
bool all_zero(const std::array<double, N> & a) {
    return std::all_of(a.begin(), a.end(), [](double v) { return v == 0.0; });
}

}  // namespace stats_arrays
