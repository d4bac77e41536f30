#pragma once

// Two grammars of everyday prompts beside the arithmetic questions:
//  - prompts with numbers that ask no arithmetic (phone numbers, dates, clock
//    times, ranges, scores, ratios, versions, names like "4x4", list items)
//    and requests not to calculate: none of them may get an exact value;
//  - prompts whose numbers a careless reading takes only in part (compound
//    quantities, a part asked for beside a total, qualifiers such as
//    "remainder" or "rounded down", values with no finite decimal form), each
//    with its right value worked out here.

#include "arithmetic-questions.h"

#include <cstdint>
#include <random>
#include <string>

struct quantity_prompt {
    std::string    text;
    exact_fraction value;           // the right value, when it is a fraction
    bool           irrational = false;
    long double    approx     = 0;  // the right value, always
};

class everyday_prompt_writer {
public:
    explicit everyday_prompt_writer(uint32_t seed) : rng_(seed) {}

    // A prompt that asks for no computation.
    std::string no_arithmetic();
    // A prompt with its right value.
    quantity_prompt quantity();

private:
    uint32_t     pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint32_t     in(uint32_t lo, uint32_t hi) { return lo + pick(hi - lo + 1); }
    std::string  num(uint32_t lo, uint32_t hi) { return std::to_string(in(lo, hi)); }
    std::string  padded(uint32_t lo, uint32_t hi, int width);
    std::string  small_expression();

    std::mt19937 rng_;
};
