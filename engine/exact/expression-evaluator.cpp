/*
 * Picks a formula out of a line of free text and works out its value. The first line is cleaned
 * and cut at each "=", each piece is normalised, and only faithful pieces go on to the parser.
 * Normalising notes where each dropped piece stood in the output, and comparing those positions
 * with the range left after trimming tells whether the meaning survived. The search for an unknown
 * letter is separate and works on both sides as given.
 */
#include "expression-evaluator.h"
#include "ascii-class.h"

#include "expression-parser.h"

#include <vector>

namespace {

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_kept_symbol(unsigned char c) {
    return is_digit(c) || c == ' ' || c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '.' ||
           c == '/' || c == '^';
}

bool is_kept_word(std::string_view w) {
    return w == "pi" || w == "sqrt" || w == "cbrt" || w == "ln" || w == "log" || w == "log10";
}

enum drop_kind { DROP_PUNCTUATION, DROP_WORD, DROP_NON_ASCII, DROP_OPERATOR };

struct dropped_piece {
    size_t    out_pos;            // where it stood in the output before trimming
    drop_kind kind;
    bool      before_parenthesis; // a dropped word is a function name
};

// A "+", "-" or "." stays in front because it can open an operand, as in "-3" or ".5".
bool is_leading_trim(char c) {
    return c == ' ' || c == '*' || c == '/';
}

bool is_trailing_trim(char c) {
    return c == ' ' || c == '.' || c == '*' || c == '/' || c == '+' || c == '-';
}

// Positions count bytes of the untrimmed output; start to end is what survives trimming. "The
// total is 12 * 7" drops words at 0, 1 and 2 while start is 3, so they do no harm.
bool pieces_harmless(const std::vector<dropped_piece> & dropped, size_t start, size_t end) {
    for (const dropped_piece & d : dropped) {
        if (d.kind == DROP_OPERATOR || (d.kind == DROP_WORD && d.before_parenthesis)) {
            return false;
        }
        // "2e3 * 4" becomes "2 * 4" with "e3" dropped at 1, inside 0 to 5, so the piece is
        // refused.
        if (d.out_pos > start && d.out_pos < end) {
            return false;
        }
        // On the edge the kind decides: "5km" loses a word at end and is refused, "12 * 7;" loses
        // punctuation and passes.
        if ((d.out_pos == start || d.out_pos == end) && d.kind != DROP_PUNCTUATION) {
            return false;
        }
    }
    return true;
}

// The first line with the typed forms of the operators spelled in ASCII.
std::string clean_first_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            break;
        }
        // Past the end these read as 0, which matches none of the byte sequences below.
        const unsigned char next  = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const unsigned char next2 = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (c == ',' && i > 0 && is_digit(static_cast<unsigned char>(text[i - 1])) && is_digit(next)) {
            continue;
        }
        if (c == 0xC3 && (next == 0x97 || next == 0xB7)) {
            out += next == 0x97 ? '*' : '/';
            ++i;
            continue;
        }
        if (c == 0xCF && next == 0x80) {
            out += "pi";
            ++i;
            continue;
        }
        if (c == 0xE2 && next == 0x88 && next2 == 0x92) {
            out += '-';
            i += 2;
            continue;
        }
        char lowered = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // Only what precedes the "x" is tested: "2 x 3" becomes "2 * 3", while the "x" in "exp"
        // follows a letter and stays.
        if (lowered == 'x' && !out.empty() &&
            (is_digit(static_cast<unsigned char>(out.back())) || out.back() == ' ' || out.back() == ')')) {
            lowered = '*';
        }
        out += lowered;
    }
    return out;
}

} // namespace

std::string normalize_expression(std::string_view text, bool & faithful) {
    std::string                out;
    std::vector<dropped_piece> dropped;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (is_kept_symbol(c)) {
            out += static_cast<char>(c);
            ++i;
        } else if (is_letter(c)) {
            size_t j = i + 1;
            while (j < text.size() &&
                   (is_letter(static_cast<unsigned char>(text[j])) || is_digit(static_cast<unsigned char>(text[j])))) {
                ++j;
            }
            const std::string_view word = text.substr(i, j - i);
            if (is_kept_word(word)) {
                out += word;
            } else {
                // k only looks ahead, so that "sin (3)" counts as a function name just as "sin(3)"
                // does; the scan resumes at j and still copies the blanks.
                size_t k = j;
                while (k < text.size() && is_blank(static_cast<unsigned char>(text[k]))) {
                    ++k;
                }
                dropped.push_back({ out.size(), DROP_WORD, k < text.size() && text[k] == '(' });
            }
            i = j;
        } else {
            const drop_kind kind = c == '%' || c == '!' ? DROP_OPERATOR
                                   : c >= 0x80          ? DROP_NON_ASCII
                                                        : DROP_PUNCTUATION;
            dropped.push_back({ out.size(), kind, false });
            ++i;
        }
    }
    size_t start = 0;
    while (start < out.size() && is_leading_trim(out[start])) {
        ++start;
    }
    size_t end = out.size();
    // The test against start stops end from passing it when nothing but trimmed characters is
    // left.
    while (end > start && is_trailing_trim(out[end - 1])) {
        --end;
    }
    faithful = pieces_harmless(dropped, start, end);
    return out.substr(start, end - start);
}

std::string normalize_expression(std::string_view text) {
    bool faithful = false;
    return normalize_expression(text, faithful);
}

bool expr_evaluate(std::string_view text, std::string & expression, double & value) {
    const std::string cleaned = clean_first_line(text);
    bool              found   = false;
    size_t            begin   = 0;
    // The bound is inclusive, so an empty line or a closing "=" yields one empty piece, which is
    // refused; begin then becomes size + 1 and the loop ends.
    while (begin <= cleaned.size()) {
        size_t end = cleaned.find('=', begin);
        if (end == std::string::npos) {
            end = cleaned.size();
        }
        bool              faithful = false;
        const std::string piece    = normalize_expression(std::string_view(cleaned).substr(begin, end - begin), faithful);
        double            v        = 0.0;
        // In "50 * 2 = 100" the last piece is long enough but has no operator, so the checked
        // parse refuses it and "50 * 2" stands. The outputs are written only on success.
        if (faithful && piece.size() >= 3 && expr_parser(piece.c_str(), 0, 0.0).parse_checked(v)) {
            expression = piece;
            value      = v;
            found      = true;
        }
        begin = end + 1;
    }
    return found;
}

char find_single_unknown(std::string_view left, std::string_view right) {
    // The " = " keeps the last letter of left and the first of right from reading as one word.
    std::string joined;
    joined.reserve(left.size() + right.size() + 3);
    joined.append(left).append(" = ").append(right);
    char found = 0;
    for (size_t i = 0; i < joined.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(joined[i]);
        if (c < 'a' || c > 'z' || c == 'e') {
            continue;
        }
        if (i > 0 && is_letter(static_cast<unsigned char>(joined[i - 1]))) {
            continue;
        }
        if (i + 1 < joined.size() && is_letter(static_cast<unsigned char>(joined[i + 1]))) {
            continue;
        }
        // The same letter may come again, so "3x = x + 4" gives "x"; a different one ends the
        // search.
        if (found == 0) {
            found = static_cast<char>(c);
        } else if (found != static_cast<char>(c)) {
            return 0;
        }
    }
    return found;
}
