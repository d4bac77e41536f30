/*
 * Finds numbers in prompt text, either forwards from a position or backwards from a word, and
 * leaves the reading itself to one strtod wrapper. The scans just locate where a number starts;
 * read_at then copies the text from there and ch1_read_double parses it. The word searches share
 * number_before_occurrence, which decides whether a word stands alone and has a number before it.
 * They and number_after set their results on success only, so a caller's defaults survive a failed
 * search.
 */
#include "numbers.h"
#include "ascii-class.h"

#include "text-format.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <vector>

namespace {

locale_t c_locale() {
    // Created on first use and kept for the life of the process. It is null when newlocale fails,
    // and ch1_read_double then falls back to strtod in the process locale.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// strtod on a view: the views the stages pass are not NUL-terminated, so the
// rest of the text from pos is copied. Every caller reads at most a few
// numbers per prompt, so the copy stays linear overall.
size_t read_at(std::string_view text, size_t pos, double & value) {
    const std::string rest(text.substr(pos));
    return ch1_read_double(rest.c_str(), value);
}

bool starts_number(std::string_view t, size_t i) {
    const char c    = t[i];
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (is_digit(c) || c == '\n') {
        return true;
    }
    if (c == '.') {
        return is_digit(next);
    }
    if (c == '-') {
        return is_digit(next) || (next == '.' && i + 2 < t.size() && is_digit(t[i + 2]));
    }
    return false;
}

} // namespace

size_t ch1_read_double(const char * text, double & value) {
    char * end = nullptr;
    const double v = c_locale() != static_cast<locale_t>(nullptr) ? strtod_l(text, &end, c_locale())
                                                                   : std::strtod(text, &end);
    if (end == text) {
        return 0;
    }
    value = v;
    return static_cast<size_t>(end - text);
}

bool number_after(std::string_view text, size_t start, double & value, size_t & begin, size_t & end) {
    size_t i = start;
    while (i < text.size() && !starts_number(text, i)) {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    // strtod would also take "inf" or "nan" after a line break; neither is a number here.
    double       v    = 0.0;
    const size_t used = read_at(text, i, v);
    // The scan is not resumed after a failed read: when a line feed is followed by a word, the
    // search ends there even if a number comes later.
    if (used == 0 || !std::isfinite(v)) {
        return false;
    }
    value = v;
    end   = i + used;
    // strtod skips the blanks after a line break before the number itself
    begin = i;
    // For a line feed, a space and "42", strtod uses four bytes, and begin moves two on to the
    // "4".
    while (begin < end && (text[begin] == '\n' || text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r' ||
                           text[begin] == '\v' || text[begin] == '\f')) {
        ++begin;
    }
    return true;
}

bool number_after(std::string_view text, size_t start, double & value) {
    size_t begin = 0, end = 0;
    return number_after(text, start, value, begin, end);
}

namespace {

// The number written right before the occurrence of word at w, when that
// occurrence stands alone.
bool number_before_occurrence(std::string_view text, size_t w, size_t word_size, double & value) {
    const size_t after = w + word_size;
    if (after < text.size()) {
        const char c = text[after];
        // These bytes make the word part of something longer: "m" is not accepted in "5 m/s", nor,
        // by the next test, in "5 km".
        if (is_letter(c) || is_digit(c) || c == '/' || c == '*' || c == '-') {
            return false;
        }
    }
    if (w > 0 && (is_letter(text[w - 1]) || text[w - 1] == '/')) {
        return false;
    }
    size_t p = w;
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) {
        --p;
    }
    if (p == 0 || !is_digit(text[p - 1])) {
        return false;
    }
    while (p > 0 && (is_digit(text[p - 1]) || text[p - 1] == '.')) {
        --p;
    }
    if (p > 0 && text[p - 1] == '-') {
        --p;
    }
    double v = 0.0;
    // Cutting the text at w keeps strtod from reading on into the word.
    if (read_at(text.substr(0, w), p, v) != 0 && std::isfinite(v)) {
        value = v;
        return true;
    }
    return false;
}

} // namespace

bool number_before_word(std::string_view text, std::string_view word, double & value, size_t & word_pos) {
    // An empty word would be found at the same place forever.
    if (word.empty()) {
        return false;
    }
    for (size_t w = text.find(word); w != std::string_view::npos; w = text.find(word, w + word.size())) {
        if (number_before_occurrence(text, w, word.size(), value)) {
            word_pos = w;
            return true;
        }
    }
    return false;
}

bool number_before_unit(std::string_view text, std::initializer_list<std::string_view> units, double factor,
                        double & value) {
    // The order of units decides, not their order in the text: {"m", "km"} on "3 km 2 m" takes the
    // 2.
    for (std::string_view u : units) {
        double v   = 0.0;
        size_t pos = 0;
        if (number_before_word(text, u, v, pos)) {
            value = v * factor;
            return true;
        }
    }
    return false;
}

std::vector<number_at_word> numbers_before_word(std::string_view text, std::string_view word, size_t max_count) {
    std::vector<number_at_word> found;
    if (word.empty()) {
        return found;
    }
    for (size_t w = text.find(word); w != std::string_view::npos && found.size() < max_count;
         w = text.find(word, w + word.size())) {
        double v = 0.0;
        if (number_before_occurrence(text, w, word.size(), v)) {
            found.push_back({ v, w });
        }
    }
    return found;
}

std::string format_number(double x) {
    // The size limit keeps llround within the range of long long. 2.9999999999 prints as 3; a NaN
    // fails the test and goes to "%.8g".
    if (std::fabs(x - std::round(x)) < 1e-9 && std::fabs(x) < 1e15) {
        return ch1_format_cut(64, "%lld", static_cast<long long>(std::llround(x)));
    }
    return ch1_format_cut(64, "%.8g", x);
}

bool ch1_plain_decimal_word(std::string_view word, std::string & digits, double & value) {
    digits.clear();
    for (char c : word) {
        if (c != ',') {
            digits += c;
        }
    }
    if (digits.empty()) {
        return false;
    }
    const size_t read = ch1_read_double(digits.c_str(), value);
    const size_t lead = digits[0] == '-' ? 1 : 0;
    // "05" and "-07" count as codes, "0" and "0.5" do not.
    const bool   code = digits.size() > lead + 1 && digits[lead] == '0' && digits[lead + 1] != '.';
    // strtod also accepts "1e5" and "0x1f" in full, so the character test is what rejects them.
    // digits and value may have been written even when the result is false.
    return read == digits.size() && digits.find_first_not_of("-0123456789.") == std::string::npos &&
           digits.find('-', 1) == std::string::npos && !code;
}
