#pragma once

// The arithmetic of a prompt read as one whole. An exact value is only given
// for what accounts for all the arithmetic in the prompt: where a phrase
// ("15% of 80") stands among more numbers and operators, it becomes a term of
// the whole expression ("15% of 80 plus 12" is 15% * 80 + 12 = 24), evaluated
// by the expression parser; where the whole cannot be read with certainty the
// prompt gets no exact value at all.
//
// The reader works on the expression text (math-text.h). It takes as one
// expression the one run of numbers, operators and arithmetic words in it:
//   "X% of Y", "X percent of Y", "N/M of Y", "half of Y"   products with the
//                                                           operand after them
//   "squared", "cubed" (and "to the power of", "²", "³")   powers of the
//                                                           operand right before
// with the parser's usual precedence. A number standing alone beside a word
// ("3 shirts", "a 4-pack", "$20 each") is context, not arithmetic. Two runs of
// arithmetic, an operation or number in words next to arithmetic, a phrase
// whose reading depends on grouping ("100 divided by 50% of 8"), or a result
// whose exactness cannot be bounded leave it unread.

#include "exact-number.h"

#include <string>
#include <string_view>

// A stage that reads a phrase itself puts this byte in its place and asks
// whether the phrase is all the arithmetic there is.
inline constexpr char ch1_phrase_marker = '\x01';

struct whole_arithmetic {
    enum class reading {
        none,         // no arithmetic to read
        phrase_only,  // the marked phrase is the only arithmetic
        certain,      // one expression, evaluated: value, exactness and expression
        unread,       // arithmetic that cannot be read with certainty: no exact value
        // one expression, but its sentence does not ask for its value ("my
        // phone number is 555-1234", "I pay 15% of $80"): no value of the
        // expression; a word-problem solver may still read the numbers
        not_asked,
    };
    reading      kind = reading::none;
    exact_number value;
    exactness    claim = exactness::unknown;
    std::string  expression;  // the text the parser evaluated
};

whole_arithmetic ch1_read_whole_arithmetic(std::string_view expression_text);
