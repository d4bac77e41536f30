#include "numbers.h"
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

// An ordinal counts only as a whole word: "6th" inside "16th" or "first"
// inside "twenty-first" is not the sixth or the first.
bool has_whole_word(const std::string & text, const char * word) {
    const size_t n = std::strlen(word);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool left_free  = at == 0 || (!is_alnum(text[at - 1]) && text[at - 1] != '-');
        const bool right_free = at + n >= text.size() || !is_alnum(text[at + n]);
        if (left_free && right_free) {
            return true;
        }
    }
    return false;
}

int ordinal_in(const std::string & lower) {
    for (size_t i = 0; i < ch1_ordinal_count; ++i) {
        if (has_whole_word(lower, ch1_ordinals[i].word)) {
            return ch1_ordinals[i].value;
        }
    }
    double x = 0.0;
    if (number_after(lower, 0, x) && x >= 1.0 && x <= ch1_pi_decimal_count) {
        return static_cast<int>(x);
    }
    return 0;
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
