#pragma once

// Word matching for the calculators' keyword tests: a keyword counts only as a
// word of its own ("tip" not inside "multiple", "less" not inside "unless",
// "ice" not inside "price"), optionally with a plural or tense ending.

#include <initializer_list>
#include <string_view>

// The word occurs with no letter right before it and, after it, no letter
// other than one of the endings "s", "es", "ed", "ing".
bool has_word(std::string_view text, std::string_view word);

// The same for each of the words; true when one matches.
bool has_any_word(std::string_view text, std::initializer_list<std::string_view> words);
