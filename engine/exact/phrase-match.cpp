#include "phrase-match.h"

#include <cstring>

bool ch1_contains(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    // glibc's memmem is a two-way search: no quadratic worst case on repetitive
    // text, unlike a first-byte scan followed by compares.
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool match_phrase_table(std::string_view words, std::string_view padded, std::string_view lower,
                        const char * const * phrases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::string_view phrase = phrases[i] ? phrases[i] : "";
        if (ch1_contains(words, phrase) || ch1_contains(padded, phrase) || ch1_contains(lower, phrase)) {
            return true;
        }
    }
    return false;
}

bool match_phrase_table(const ch1_prompt_variants & v, const ch1_phrase_table & table) {
    return match_phrase_table(v.words, v.padded, v.lower, table.phrases, table.count);
}
