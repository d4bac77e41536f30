/*
 * Lower-cases a prompt and derives two more copies from the result, both framed by spaces so that
 * a phrase carrying its own spaces can match at the ends of the text too. The digit and word tests
 * are separate single passes that need no variants built.
 */
#include "prompt-variants.h"

namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_word_separator(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';' || c == '?';
}

// En dash E2 80 93 and em dash E2 80 94 separate words like a space would;
// the rest of non-ASCII text is simply not read.
bool is_dash_at(std::string_view s, size_t i) {
    // The length test guards the two reads ahead. The casts matter where char is signed, since a
    // negative value would not equal 0xE2.
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
           static_cast<unsigned char>(s[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(s[i + 2]) == 0x93 || static_cast<unsigned char>(s[i + 2]) == 0x94);
}

} // namespace

std::string ch1_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char & c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

ch1_prompt_variants ch1_build_prompt_variants(std::string_view prompt) {
    ch1_prompt_variants v;
    v.lower = ch1_ascii_lower(prompt);

    v.padded.reserve(v.lower.size() + 2);
    v.padded += ' ';
    v.padded += v.lower;
    v.padded += ' ';

    v.words.reserve(v.lower.size() + 2);
    v.words += ' ';
    const std::string_view lower = v.lower;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (is_dash_at(lower, i)) {
            v.words += ' ';
            // With the loop's own step this passes all three bytes, so a dash gives one space;
            // other non-ASCII characters give one space per byte.
            i += 2;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        v.words += (is_ascii_alnum(c) || c == '\'') ? static_cast<char>(c) : ' ';
    }
    v.words += ' ';
    return v;
}

bool ch1_has_digit(std::string_view lower) {
    for (const char c : lower) {
        if (c >= '0' && c <= '9') {
            return true;
        }
    }
    return false;
}

size_t ch1_word_count(std::string_view lower) {
    size_t count = 0;
    bool after_separator = true; // the start of the text counts as a separator
    for (const char ch : lower) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // "3.5 kg" counts 2: the dot is no separator, so the 5 does not start a word.
        if (after_separator && is_ascii_alnum(c)) {
            ++count;
        }
        after_separator = is_word_separator(c);
    }
    return count;
}
