/*
 * Makes one vsnprintf pass into a temporary heap buffer and copies the result out by length.
 */
#include "text-format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string ch1_format_cut(size_t cap, const char * fmt, ...) {
    if (cap == 0 || fmt == nullptr) {
        return {};
    }
    std::vector<char> buf(cap);
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf.data(), cap, fmt, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    // n is the uncut length: 10 bytes with cap 8 give len 7.
    const size_t len = static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
    return std::string(buf.data(), len);
}
