#include "expression-parser.h"
#include "ascii-class.h"
#include "math-text.h"
#include "stages/ch1-stage.h"
#include "text-format.h"

#include <string>
#include <string_view>

namespace {

bool is_candidate_byte(char c) {
    return is_digit(c) || c == ' ' || c == '!' || c == '(' || c == ')' || c == '*' || c == '+' || c == '-' ||
           c == '.' || c == '/' || c == '^';
}

bool starts_with(std::string_view s, size_t i, std::string_view name) {
    return s.substr(i, name.size()) == name;
}

// An "e" between a mantissa and its exponent digits: 1e5, 2.5e-3.
bool is_exponent_e(std::string_view s, size_t i) {
    if (s[i] != 'e' || i == 0 || !(is_digit(s[i - 1]) || s[i - 1] == '.') || i + 1 >= s.size()) {
        return false;
    }
    const char next = s[i + 1];
    return is_digit(next) || ((next == '+' || next == '-') && i + 2 < s.size() && is_digit(s[i + 2]));
}

// The length of the function name at i that a candidate may hold, or 0.
size_t function_name_at(std::string_view s, size_t i) {
    for (std::string_view name : { "sqrt", "cbrt", "asin", "acos", "atan", "log2" }) {
        if (starts_with(s, i, name)) {
            return 4;
        }
    }
    if (starts_with(s, i, "log10")) {
        return 5;
    }
    auto followed_by_argument = [&](size_t n) { return i + n < s.size() && (s[i + n] == '(' || s[i + n] == ' '); };
    for (std::string_view name : { "log", "exp", "sin", "cos", "tan", "abs" }) {
        if (starts_with(s, i, name) && followed_by_argument(3)) {
            return 3;
        }
    }
    if (starts_with(s, i, "ln") && followed_by_argument(2)) {
        return 2;
    }
    return 0;
}

bool qualifies(std::string_view c) {
    bool digit = false, op = false;
    for (size_t i = 0; i < c.size(); ++i) {
        digit = digit || is_digit(c[i]);
        op    = op || c[i] == '!' || c[i] == '*' || c[i] == '+' || c[i] == '/' || c[i] == '^' || (c[i] == '-' && i > 0);
    }
    if (!digit) {
        return false;
    }
    if (op) {
        return true;
    }
    for (std::string_view name : { "sqrt", "cbrt", "log", "ln", "exp", "sin", "cos", "tan" }) {
        if (c.find(name) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Trims the candidate and keeps it as the best one when it qualifies and is at
// least as long, so among equally long candidates the last one wins.
void flush_expression_candidate(std::string & candidate, std::string & best) {
    size_t b = 0, e = candidate.size();
    while (b < e && (candidate[b] == ' ' || candidate[b] == '.')) {
        ++b;
    }
    while (e > b && (candidate[e - 1] == ' ' || candidate[e - 1] == '.')) {
        --e;
    }
    const std::string_view trimmed = std::string_view(candidate).substr(b, e - b);
    if (qualifies(trimmed) && trimmed.size() >= best.size()) {
        best.assign(trimmed);
    }
    candidate.clear();
}

} // namespace

// The longest run of arithmetic in the prompt, evaluated when it parses as a
// whole and holds an operator.
ch1_stage_outcome ch1_stage_free_expression(ch1_stage_input & in, ch1_result & res) {
    in.expression_text        = ch1_build_expression_text(in.math_text);
    const std::string_view ex = in.expression_text;
    std::string            candidate, best;
    for (size_t i = 0; i < ex.size();) {
        if (is_candidate_byte(ex[i]) || is_exponent_e(ex, i)) {
            candidate += ex[i];
            ++i;
        } else if (const size_t n = function_name_at(ex, i); n > 0) {
            candidate.append(ex.substr(i, n));
            i += n;
        } else {
            flush_expression_candidate(candidate, best);
            ++i;
        }
    }
    flush_expression_candidate(candidate, best);
    if (best.size() < 3) {
        return CH1_STAGE_PASS;
    }
    double value = 0.0;
    if (!expr_parser(best.c_str(), 0, 0.0).parse_checked(value)) {
        return CH1_STAGE_PASS;
    }
    res.exact       = true;
    res.exact_value = value;
    res.explanation = ch1_format_cut(256, "%s = %.10g (IEEE-754 exact)", best.c_str(), value);
    return CH1_STAGE_ANSWERED;
}
