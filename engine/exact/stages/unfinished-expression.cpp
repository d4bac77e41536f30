#include "math-text.h"
#include "ascii-class.h"
#include "stages/ch1-stage.h"
#include "tables/input-hints.h"

#include <string_view>

namespace {

bool is_operator(char c) {
    return c == '*' || c == '+' || c == '-' || c == '/' || c == '^';
}

bool is_allowed_other(char c) {
    return c == '\t' || c == ' ' || c == '(' || c == ')' || c == ',' || c == '.' || c == '=' || c == '?';
}

std::string_view trimmed(std::string_view s) {
    const std::string_view blanks = " \t\n\r";
    const size_t           b      = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

} // namespace

// A bare number or an expression missing its last operand gets an input hint in
// direct_reply (with direct) and CH1_STAGE_RETURN_NOW. A whole expression that
// no stage could answer ("5/0", "3,5 + 1,5") has its operation: it gets no
// hint and goes on to the model.
ch1_stage_outcome ch1_stage_unfinished_expression(ch1_stage_input & in, ch1_result & res) {
    bool plain = true, ends_in_operator = false, in_number = false;
    int  numbers = 0;  // runs of digits, with the points and commas inside them
    for (const char c : in.expression_text) {
        if (is_digit(c)) {
            numbers += in_number ? 0 : 1;
            in_number        = true;
            ends_in_operator = false;
            continue;
        }
        in_number = in_number && (c == '.' || c == ',');
        if (is_operator(c)) {
            ends_in_operator = true;
        } else if (!is_allowed_other(c)) {
            plain = false;
            break;
        }
    }
    const std::string & m         = in.math_text;
    const bool          root_word = m.size() >= 4 && (m.compare(0, 4, "sqrt") == 0 || m.compare(0, 4, "cbrt") == 0);
    const bool bare_number = plain && numbers == 1;  // a sign before it is no operation
    const bool unfinished  = plain && numbers > 0 && ends_in_operator;
    if (!bare_number && !unfinished && !root_word) {
        return CH1_STAGE_PASS;
    }
    const char * hint = root_word          ? ch1_hint_root_word
                        : ends_in_operator ? ch1_hint_missing_operand
                                           : ch1_hint_no_operation;
    std::string reply(hint);
    replace_all(reply, "{t}", trimmed(in.prompt));
    res.direct       = true;
    res.direct_reply = std::move(reply);
    return CH1_STAGE_RETURN_NOW;
}
