// The word lists of the first-sentence cut.
#pragma once

#include <span>
#include <string_view>

// Openers of a clause after a comma (", which ").
std::span<const std::string_view> sentence_clause_openers();
// Abbreviations whose full stop ends no sentence, lower case, stop included.
std::span<const std::string_view> sentence_abbreviations();
// Openings and phrases of a preamble sentence ("let's ", "break this down").
std::span<const std::string_view> sentence_preamble_openings();
std::span<const std::string_view> sentence_preamble_phrases();
