#pragma once

// Plain substring matching of phrase lists against the prompt variants. There
// are no word boundaries beyond the spaces the phrases and the padded and words
// variants carry themselves.

#include "prompt-variants.h"

#include <cstddef>
#include <string_view>

// A fixed list of lower-case ASCII phrases; leading and trailing spaces belong
// to the phrase.
struct ch1_phrase_table {
    const char * const * phrases;
    size_t               count;
};

// Substring test; linear in the haystack, so very long prompts stay cheap.
bool ch1_contains(std::string_view haystack, std::string_view needle);

// True as soon as one phrase occurs in any of the three variants, tried in the
// order words, padded, lower for each phrase in table order. An empty phrase
// counts as found.
bool match_phrase_table(std::string_view words, std::string_view padded, std::string_view lower,
                        const char * const * phrases, size_t count);

bool match_phrase_table(const ch1_prompt_variants & v, const ch1_phrase_table & table);
