#pragma once

// Reading and printing numbers in prompt text. Numbers are read the way the C
// library's strtod reads them in the "C" locale (blanks skipped, exponents and
// hex floats accepted), whatever locale the process runs in.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// strtod in the "C" locale. Returns the number of bytes read from text (0 when
// nothing was read); text must be NUL-terminated.
size_t ch1_read_double(const char * text, double & value);

// A word that is one plain decimal as a person writes it ("1,250", "-3.5"):
// its digits without the thousands commas and its value; false for an
// exponent, a hex number, trailing letters or a leading zero ("05" is a code).
bool ch1_plain_decimal_word(std::string_view word, std::string & digits, double & value);

// The next number from start: the scan stops at a digit, at "." or "-" that
// starts a number, or at a line feed (strtod then reads a number that follows
// the break after blanks only). False at the end of the text, when nothing is
// read or the value is not finite.
bool number_after(std::string_view text, size_t start, double & value);
// The same, with where the number's text begins and ends in text.
bool number_after(std::string_view text, size_t start, double & value, size_t & begin, size_t & end);

// The number written right before a unit word ("5 kg", "-3 m"): the first
// occurrence of word that stands alone and has a number before it.
bool number_before_word(std::string_view text, std::string_view word, double & value, size_t & word_pos);

// The number before the first of the unit words that has one, times factor
// ("3 km" with {"km", "kilometers"} and 1000 gives 3000).
bool number_before_unit(std::string_view text, std::initializer_list<std::string_view> units, double factor,
                        double & value);

struct number_at_word {
    double value;
    size_t word_pos;
};

// Every occurrence that number_before_word would accept, in text order, at
// most max_count of them.
std::vector<number_at_word> numbers_before_word(std::string_view text, std::string_view word, size_t max_count);

// "%lld" for values within 1e-9 of an integer below 1e15 in magnitude, else "%.8g".
std::string format_number(double x);
