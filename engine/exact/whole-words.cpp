/*
 * Tests each occurrence of a keyword until one has word boundaries on both sides, where a boundary
 * is a text edge or any non-letter.
 */
#include "whole-words.h"

#include "ascii-class.h"

namespace {

bool ends_word_at(std::string_view text, size_t at) {
    return at >= text.size() || !is_letter(text[at]);
}

} // namespace

bool has_word(std::string_view text, std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        if (at > 0 && is_letter(text[at - 1])) {
            continue;
        }
        const size_t end = at + word.size();
        for (std::string_view ending : { "", "s", "es", "ed", "ing" }) {
            // In "taxes", "tax" fails with "" because "e" follows, then matches with "es"; end
            // never passes text.size(), so substr cannot throw.
            if (text.substr(end, ending.size()) == ending && ends_word_at(text, end + ending.size())) {
                return true;
            }
        }
    }
    return false;
}

bool has_any_word(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (has_word(text, w)) {
            return true;
        }
    }
    return false;
}
