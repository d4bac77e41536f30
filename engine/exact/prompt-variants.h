#pragma once

// The three byte-string views of a prompt that every router stage matches on.
// The prompt is UTF-8, but only ASCII bytes are interpreted: matching is plain
// substring search on lower-cased ASCII.

#include <cstddef>
#include <string>
#include <string_view>

struct ch1_prompt_variants {
    std::string lower;  // ASCII A-Z lowered, every other byte unchanged
    std::string padded; // " " + lower + " "
    // " " + lower with every byte that is not an ASCII letter, digit or
    // apostrophe turned into a space (an en or em dash into one space), + " "
    std::string words;
};

std::string ch1_ascii_lower(std::string_view text);

ch1_prompt_variants ch1_build_prompt_variants(std::string_view prompt);

bool ch1_has_digit(std::string_view lower);

// Words start at an ASCII letter or digit right after the start of the text or
// after a separator (tab, LF, CR, space, ",", ";", "?"). Other punctuation
// neither starts nor ends a word, so "e.g." is one word and "(hi)" none.
size_t ch1_word_count(std::string_view lower);
