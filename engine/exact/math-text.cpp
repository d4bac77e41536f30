/*
 * Rewrites a lower-cased prompt for arithmetic in two passes that run in a fixed order.
 * ch1_build_math_text turns symbols, brackets and constant words into ASCII;
 * ch1_build_expression_text takes that text, makes operators of the remaining signs and inserts
 * products around groups. The second pass looks for round brackets alone, so it relies on the
 * first having converted the others. Both copy bytes they do not know unchanged and share the test
 * that drops thousands commas.
 */
#include "math-text.h"
#include "ascii-class.h"

namespace {

unsigned char byte_at(std::string_view s, size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool ends_in_digit_or_close(const std::string & s) {
    return !s.empty() && (is_digit(static_cast<unsigned char>(s.back())) || s.back() == ')');
}

// A symbol that stands for a value multiplies what comes right before it.
void append_symbol(std::string & out, std::string_view text) {
    if (ends_in_digit_or_close(out)) {
        out += " * ";
    }
    out += text;
}

// An empty result means the word is no constant. The caller passes a whole run of letters, so "pi"
// inside "spin" is not matched.
std::string_view constant_for_word(std::string_view word) {
    if (word == "pi" || word == "pie") {
        return "3.141592653589793";
    }
    if (word == "tau") {
        return "6.283185307179586";
    }
    if (word == "phi") {
        return "1.618033988749895";
    }
    return {};
}

// A comma between digit groups of three ("1,250", "1,000,000"); in "3,5" it
// is a decimal comma or a list, and stays a comma.
bool is_thousands_comma(std::string_view s, size_t i) {
    if (s[i] != ',' || i == 0 || !is_digit(byte_at(s, i - 1))) {
        return false;
    }
    size_t lead = 0;
    while (lead < i && is_digit(byte_at(s, i - 1 - lead))) {
        ++lead;
    }
    // A comma that follows another group needs exactly three digits between them: the second comma
    // of "1,000,000" passes, that of "1,25,000" does not. The first group may have one to three
    // digits.
    const bool after_group = lead < i && s[i - 1 - lead] == ',';
    if (lead > 3 || (after_group && lead != 3)) {
        return false;
    }
    for (size_t k = 1; k <= 3; ++k) {
        if (!is_digit(byte_at(s, i + k))) {
            return false;
        }
    }
    return !is_digit(byte_at(s, i + 4));
}

// "x" between a number (or ")") and an operand, spaces allowed around it.
bool is_times_x(std::string_view s, size_t i) {
    size_t b = i;
    while (b > 0 && s[b - 1] == ' ') {
        --b;
    }
    if (b == 0 || !(is_digit(byte_at(s, b - 1)) || s[b - 1] == ')')) {
        return false;
    }
    size_t a = i + 1;
    while (a < s.size() && s[a] == ' ') {
        ++a;
    }
    const unsigned char next = byte_at(s, a);
    // A sign may open the operand, so "3 x -4" is a product; a letter or the end of the text
    // leaves "x" as it is.
    return is_digit(next) || next == '(' || next == '-' || next == '+';
}

} // namespace

std::string ch1_build_math_text(std::string_view lower) {
    std::string out;
    out.reserve(lower.size() + 16);
    // The loop header has no step: each branch must move i past what it consumed, or the scan
    // would not end.
    for (size_t i = 0; i < lower.size();) {
        const unsigned char c  = byte_at(lower, i);
        const unsigned char c1 = byte_at(lower, i + 1);
        const unsigned char c2 = byte_at(lower, i + 2);
        if (c == 0xE2 && c1 == 0x88 && c2 == 0x9A) {
            append_symbol(out, "sqrt");
            i += 3;
            // "√144" is the root of the number right after the sign
            size_t end = i;
            while (end < lower.size() && (is_digit(lower[end]) || lower[end] == '.')) {
                ++end;
            }
            // "√144+1" becomes "sqrt(144)+1". With no number next, as in "√(9)", the following
            // bytes are left to the next rounds.
            if (end > i) {
                out += '(';
                out.append(lower.substr(i, end - i));
                out += ')';
                i = end;
            }
        } else if (c == 0xCF && (c1 == 0x80 || c1 == 0x84 || c1 == 0x86)) {
            // The spaces keep the constant's digits from joining a number that follows, as in
            // "π2".
            append_symbol(out, c1 == 0x80   ? " 3.141592653589793 "
                               : c1 == 0x84 ? " 6.283185307179586 "
                                            : " 1.618033988749895 ");
            i += 2;
        } else if (c == 0xC2 && (c1 == 0xB2 || c1 == 0xB3)) {
            out += c1 == 0xB2 ? " ^ 2 " : " ^ 3 ";
            i += 2;
        } else if (c == '[' || c == '{') {
            out += '(';
            ++i;
        } else if (c == ']' || c == '}') {
            out += ')';
            ++i;
        } else if (is_thousands_comma(lower, i)) {
            ++i;
        } else if (is_letter(c)) {
            size_t j = i + 1;
            while (j < lower.size() && is_letter(byte_at(lower, j))) {
                ++j;
            }
            const std::string_view word     = lower.substr(i, j - i);
            const std::string_view constant = constant_for_word(word);
            if (constant.empty()) {
                out += word;
            } else {
                if (i > 0 && (is_digit(byte_at(lower, i - 1)) || lower[i - 1] == ')')) {
                    out += " * ";
                }
                out += constant;
            }
            i = j;
        } else {
            // ×, ÷ and − are copied too, byte by byte, for ch1_build_expression_text to turn into
            // operators.
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

std::string ch1_build_expression_text(std::string_view math) {
    std::string out;
    out.reserve(math.size() + 16);
    // The last byte of out that is not a space: the "ignoring trailing spaces"
    // tests look only there, which keeps the build linear.
    size_t last_solid = std::string::npos;
    // Writes during the scan must go through here, or last_solid would no longer point at the last
    // solid byte.
    auto   append     = [&](char ch) {
        out += ch;
        if (ch != ' ') {
            last_solid = out.size() - 1;
        }
    };
    auto solid_ends_with = [&](std::string_view tail) {
        return last_solid != std::string::npos && last_solid + 1 >= tail.size() &&
               std::string_view(out).substr(last_solid + 1 - tail.size(), tail.size()) == tail;
    };
    for (size_t i = 0; i < math.size();) {
        const unsigned char c  = byte_at(math, i);
        const unsigned char c1 = byte_at(math, i + 1);
        const unsigned char c2 = byte_at(math, i + 2);
        if (c == 0xC3 && (c1 == 0x97 || c1 == 0xB7)) {
            append(c1 == 0x97 ? '*' : '/');
            i += 2;
            continue;
        }
        if (c == 0xE2 && c1 == 0x88 && c2 == 0x92) {
            append('-');
            i += 3;
            continue;
        }
        if (is_thousands_comma(math, i)) {
            ++i;
            continue;
        }
        if (c == 'x' && is_times_x(math, i)) {
            append('*');
        } else if (c == '(') {
            const bool after_operand = last_solid != std::string::npos &&
                                       (is_digit(static_cast<unsigned char>(out[last_solid])) || out[last_solid] == ')');
            // "log10" and "log2" end in digits but name calls, so "log10(100)" gets no sign while
            // "2 (3)" becomes "2 *(3)".
            if (after_operand && !solid_ends_with("log10") && !solid_ends_with("log2")) {
                append('*');
            }
            append('(');
        } else if (is_digit(c)) {
            // Applies to the first digit after ")" alone; once that is appended, last_solid points
            // at a digit.
            if (last_solid != std::string::npos && out[last_solid] == ')') {
                append('*');
            }
            append(static_cast<char>(c));
        } else {
            append(static_cast<char>(c));
        }
        ++i;
    }
    // The phrases include their spaces, so "times" inside "sometimes" stays. This comes after the
    // scan because replace_all changes lengths and would make last_solid stale.
    replace_all(out, " to the power of ", " ^ ");
    replace_all(out, " multiplied by ", " * ");
    replace_all(out, " divided by ", " / ");
    replace_all(out, " times ", " * ");
    replace_all(out, " plus ", " + ");
    replace_all(out, " minus ", " - ");
    return out;
}

void replace_all(std::string & text, std::string_view phrase, std::string_view replacement) {
    // An empty phrase would match at the same place again and again, and the loop below would not
    // end.
    if (phrase.empty() || text.find(phrase) == std::string::npos) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, from)) {
        out.append(text, from, at - from).append(replacement);
        from = at + phrase.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}
