#pragma once

// Words that carry arithmetic the whole-expression reader does not read
// itself: numbers in words, operations in words, and the stand-alone phrases
// (roots, "off") that the arithmetic-phrases stage answers on its own. Where
// one of them stands beside arithmetic, the arithmetic is not read with
// certainty. The data lives in arithmetic-words.cpp.

#include <cstddef>
#include <string_view>

extern const std::string_view ch1_arithmetic_words[];
extern const size_t           ch1_arithmetic_word_count;

// Words that, followed by "on", name a percentage taken of what follows ("15% tip on 80").
extern const std::string_view ch1_percent_on_words[];
extern const size_t           ch1_percent_on_word_count;
