// The middle of a few figures: with an even count the mean of the two middle
// ones, so that neither side gets the better of the two. 0 for none.
#pragma once

#include <algorithm>
#include <vector>

inline double middle(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}
