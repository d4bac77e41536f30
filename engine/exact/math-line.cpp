/*
 * Rewrites one side of an equation as ASCII arithmetic in two steps. prepare lower-cases the text,
 * trims it and cuts a leading label; normalize_math_line then scans the result once from left to
 * right and appends to an output string. A decision may look at neighbouring input bytes or at the
 * tail of the output, so what was written earlier affects later products and zeros. Multi-byte
 * symbols are tested before single bytes, since the later tests work on one byte at a time.
 */
#include "math-line.h"
#include "ascii-class.h"

namespace {

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}

// Reading past the end gives 0, which matches none of the bytes compared here, so the scans can
// look ahead without bounds tests.
unsigned char at(std::string_view s, size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

std::string prepare(std::string_view text) {
    std::string s(text);
    for (char & c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) {
        ++b;
    }
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '?')) {
        --e;
    }
    s = s.substr(b, e - b);
    const bool labelled = s.size() >= 4 && (s.compare(0, 4, "step") == 0 || s.compare(0, 4, "line") == 0 ||
                                            s.compare(0, 4, "prob") == 0);
    if (labelled) {
        const size_t colon = s.find(':');
        // A colon far into the line is taken as content. "problem 12: 3x" has its colon at index
        // 10 and is cut there; the space left in front of "3x" goes in the last trim.
        if (colon != std::string::npos && colon <= 11) {
            s.erase(0, colon + 1);
        }
    } else if (s.size() >= 3 && is_digit(at(s, 0)) &&
               (s[1] == ')' || s[1] == ':' || (s[1] == '.' && s[2] == ' '))) {
        // The dot form needs a space after it, so "1. 2x" loses its number while "1.5x" keeps its
        // decimal.
        s.erase(0, 2);
    }
    size_t lead = 0;
    while (lead < s.size() && s[lead] == ' ') {
        ++lead;
    }
    return s.substr(lead);
}

// The output's last byte that is not a blank, or 0.
unsigned char solid_end(const std::string & out, size_t & pos) {
    size_t i = out.size();
    while (i > 0 && is_blank(static_cast<unsigned char>(out[i - 1]))) {
        --i;
    }
    pos = i;
    return i > 0 ? static_cast<unsigned char>(out[i - 1]) : 0;
}

bool ends_with_at(const std::string & out, size_t end, std::string_view tail) {
    // The length test comes first because the unsigned subtraction would wrap on a short output.
    return end >= tail.size() && std::string_view(out).substr(end - tail.size(), tail.size()) == tail;
}

void append_constant(std::string & out, const char * digits) {
    // "2π" becomes "2*3.14..."; without the sign the digits would run together as one number.
    if (!out.empty() && (is_digit(static_cast<unsigned char>(out.back())) || out.back() == ')')) {
        out += '*';
    }
    out += digits;
}

// Rule for "x": a times sign between a number (or ")") and an operand.
bool x_is_times(std::string_view s, size_t i, char unknown) {
    size_t b = i;
    while (b > 0 && is_blank(at(s, b - 1))) {
        --b;
    }
    if (b == 0 || !(is_digit(at(s, b - 1)) || s[b - 1] == ')')) {
        return false;
    }
    size_t a = i + 1;
    while (a < s.size() && is_blank(at(s, a))) {
        ++a;
    }
    const unsigned char next = at(s, a);
    // A digit after "x" makes it a product even when the unknown is x; a letter, a sign or the end
    // of the text leaves it a letter.
    return is_digit(next) || (next == '(' && unknown != 'x');
}

} // namespace

std::string normalize_math_line(std::string_view text, char unknown) {
    const std::string s = prepare(text);
    std::string       out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c  = at(s, i);
        const unsigned char c1 = at(s, i + 1);
        const unsigned char c2 = at(s, i + 2);
        // Adding 2 in these cases and 1 in the loop header steps over all three bytes. A sequence
        // that matches no case falls through and is copied byte by byte.
        if (c == 0xE2 && i + 2 < s.size()) {
            if (c1 == 0x88 && c2 == 0x9A) {
                append_constant(out, "sqrt");
                i += 2;
                continue;
            }
            if ((c1 == 0x88 && c2 == 0x92) || (c1 == 0x80 && (c2 == 0x93 || c2 == 0x94))) {
                out += '-';
                i += 2;
                continue;
            }
            if ((c1 == 0x8B && c2 == 0x85) || (c1 == 0x80 && c2 == 0xA2) || (c1 == 0x9C && (c2 == 0x95 || c2 == 0x96))) {
                out += '*';
                i += 2;
                continue;
            }
        }
        if (i + 1 < s.size()) {
            const char * replaced = nullptr;
            if (c == 0xC2 && c1 == 0xB2) {
                replaced = "^2";
            } else if (c == 0xC2 && c1 == 0xB3) {
                replaced = "^3";
            } else if ((c == 0xC2 && c1 == 0xB7) || (c == 0xC3 && c1 == 0x97)) {
                replaced = "*";
            } else if (c == 0xC3 && c1 == 0xB7) {
                replaced = "/";
            }
            if (replaced != nullptr) {
                out += replaced;
                ++i;
                continue;
            }
            if (c == 0xCF && (c1 == 0x80 || c1 == 0x84 || c1 == 0x86)) {
                append_constant(out, c1 == 0x80   ? "3.141592653589793"
                                     : c1 == 0x84 ? "6.283185307179586"
                                                  : "1.618033988749895");
                ++i;
                continue;
            }
        }
        const unsigned char b    = c == '[' || c == '{' ? '(' : c == ']' || c == '}' ? ')' : c;
        const unsigned char prev = i > 0 ? at(s, i - 1) : 0;
        if (b == '$') {
            continue;
        }
        if (b == ',' && is_digit(prev) && is_digit(c1)) {
            continue;
        }
        if (b == 'o') {
            // In "1oo" the second "o" follows an "o" in the input, but the output already ends in
            // 0, so it becomes a zero too and gives 100.
            const bool out_number = !out.empty() && (is_digit(static_cast<unsigned char>(out.back())) || out.back() == '.');
            if (is_digit(prev) || prev == '.' || out_number || is_digit(c1) || c1 == '.' || c1 == 'o') {
                out += '0';
                continue;
            }
        }
        if (b == '|') {
            out += '1';
            continue;
        }
        // The letter tests keep the "l" of "ln" and "log".
        if (b == 'l' && !is_letter(prev) && !is_letter(c1)) {
            out += '1';
            continue;
        }
        if (b == 's' && is_digit(prev) && (is_digit(c1) || c1 == '.')) {
            out += '5';
            continue;
        }
        if (b == 'x' && x_is_times(s, i, unknown)) {
            out += '*';
            continue;
        }
        size_t end = 0;
        if (b == '(') {
            const unsigned char last = solid_end(out, end);
            // log10( and log2( are calls, not products
            if ((is_digit(last) || last == ')') && !ends_with_at(out, end, "log10") && !ends_with_at(out, end, "log2")) {
                out += '*';
            }
        } else if (is_digit(b) && solid_end(out, end) == ')') {
            // A digit after a closed group multiplies it: "(2)3" becomes "(2)*3". Further digits
            // of the same number find a digit at the end of the output and add no sign.
            out += '*';
        }
        out += static_cast<char>(b);
    }
    return out;
}
