#pragma once

// The replies to a bare number or an unfinished expression. "{t}" stands for
// the trimmed prompt. The data lives in input-hints.cpp.

extern const char * const ch1_hint_root_word;       // "sqrt" or "cbrt" without a number
extern const char * const ch1_hint_missing_operand; // the text ends in an operator
extern const char * const ch1_hint_no_operation;    // a number without an operation
