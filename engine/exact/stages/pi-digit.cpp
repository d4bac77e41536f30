#include "phrase-match.h"
#include "stages/ch1-stage.h"
#include "tables/pi-digits.h"
#include "text-format.h"

#include <cstring>

namespace {

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool asks_for_pi_decimal(const ch1_prompt_variants & v) {
    const bool names_pi = ch1_contains(v.padded, " pi ") || ch1_contains(v.padded, " pie ") ||
                          ch1_contains(v.padded, " pi?") || ch1_contains(v.padded, " pie?") ||
                          ch1_contains(v.lower, "\xCF\x80");
    return names_pi && (ch1_contains(v.lower, "decimal") || ch1_contains(v.lower, "digit") ||
                        ch1_contains(v.lower, "place"));
}

bool followed_by_place_word(const std::string & text, size_t after) {
    while (after < text.size() && text[after] == ' ') {
        ++after;
    }
    return text.compare(after, 7, "decimal") == 0 || text.compare(after, 5, "digit") == 0;
}

// An ordinal counts only as a whole word ("6th" inside "16th" or "first"
// inside "twenty-first" is not the sixth or the first), and only as the
// place it names: right before "decimal" or "digit". "The first 5 digits"
// and "pi to 3 decimal places" ask for no one digit.
int ordinal_place(const std::string & text, const char * word) {
    const size_t n = std::strlen(word);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool left_free  = at == 0 || (!is_alnum(text[at - 1]) && text[at - 1] != '-');
        const bool right_free = at + n >= text.size() || !is_alnum(text[at + n]);
        if (left_free && right_free && followed_by_place_word(text, at + n)) {
            return 1;
        }
    }
    return 0;
}

// A written ordinal ("25th") right before "decimal" or "digit".
int numbered_place(const std::string & lower) {
    for (size_t i = 0; i < lower.size(); ++i) {
        if (!is_alnum(lower[i]) || (i > 0 && is_alnum(lower[i - 1])) || lower[i] < '0' || lower[i] > '9') {
            continue;
        }
        size_t j     = i;
        int    value = 0;
        while (j < lower.size() && lower[j] >= '0' && lower[j] <= '9' && value <= ch1_pi_decimal_count) {
            value = value * 10 + (lower[j] - '0');
            ++j;
        }
        const bool suffix = lower.compare(j, 2, "st") == 0 || lower.compare(j, 2, "nd") == 0 ||
                            lower.compare(j, 2, "rd") == 0 || lower.compare(j, 2, "th") == 0;
        if (suffix && (j + 2 >= lower.size() || !is_alnum(lower[j + 2])) && followed_by_place_word(lower, j + 2)) {
            return value;
        }
    }
    return 0;
}

// A place named after the word: "digit 50", "decimal #7", "decimal place 3",
// "digit number 12".
int place_after_word(const std::string & lower) {
    for (const char * word : { "digit", "decimal" }) {
        const size_t n = std::strlen(word);
        for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            size_t k = at + n;
            for (const char * filler : { " place", " number", " no.", " #", " ", "#" }) {
                if (lower.compare(k, std::strlen(filler), filler) == 0) {
                    k += std::strlen(filler);
                }
            }
            int    value = 0;
            size_t j     = k;
            while (j < lower.size() && lower[j] >= '0' && lower[j] <= '9' && value <= ch1_pi_decimal_count) {
                value = value * 10 + (lower[j] - '0');
                ++j;
            }
            // "digit 5 of pi", not "decimal 3.5" nor "3 digits"
            if (j > k && (j >= lower.size() || (!is_alnum(lower[j]) && lower[j] != '.'))) {
                return value;
            }
        }
    }
    return 0;
}

int ordinal_in(const std::string & lower) {
    for (size_t i = 0; i < ch1_ordinal_count; ++i) {
        if (ordinal_place(lower, ch1_ordinals[i].word) != 0) {
            return ch1_ordinals[i].value;
        }
    }
    const int numbered = numbered_place(lower);
    return numbered != 0 ? numbered : place_after_word(lower);
}

} // namespace

// The n-th decimal of pi, n from an ordinal or the prompt's first number.
ch1_stage_outcome ch1_stage_pi_digit(ch1_stage_input & in, ch1_result & res) {
    if (!asks_for_pi_decimal(in.variants)) {
        return CH1_STAGE_PASS;
    }
    const int n = ordinal_in(in.variants.lower);
    if (n < 1 || n > ch1_pi_decimal_count) {
        return CH1_STAGE_PASS;
    }
    const int digit = ch1_pi_decimals[n - 1] - '0';
    res.exact       = true;
    res.exact_value = digit;
    res.explanation = ch1_format_cut(256, " decimal #%d of pi (3.1415926535...) = %d (CH1 IEEE-754 Exact Constant Table)",
                                     n, digit);
    return CH1_STAGE_ANSWERED;
}
