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

// Words that, after "round", make it a qualifier ("round down", "round to").
extern const std::string_view ch1_round_qualifier_next[];
extern const size_t           ch1_round_qualifier_next_count;

// The words of a question or request for a value, allowed before an
// expression in its sentence; anything else there ("my phone number is",
// "the score was", "don't calculate") makes the numbers something else.
extern const std::string_view ch1_asking_words[];
extern const size_t           ch1_asking_word_count;

// The words allowed after an expression in its sentence.
extern const std::string_view ch1_after_value_words[];
extern const size_t           ch1_after_value_word_count;
