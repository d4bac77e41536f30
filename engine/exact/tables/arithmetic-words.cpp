#include "tables/arithmetic-words.h"

#include <iterator>

const std::string_view ch1_arithmetic_words[] = {
    // numbers in words
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
    "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty",
    "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million", "billion", "dozen",
    // operations in words, also those whose spelled-out form the reader missed
    "plus", "minus", "times", "multiplied", "divided", "over", "sum", "add", "added", "adding", "subtract",
    "subtracted", "difference", "product", "quotient", "total", "more", "less", "fewer", "extra", "another",
    "twice", "double", "doubled", "triple", "tripled", "thrice", "half", "halves", "quarter", "quarters",
    "squared", "cubed", "power", "percent", "percentage", "increase", "decrease", "discount",
    // phrases answered on their own
    "root", "roots", "off",
    // qualifiers that ask for another value than the expression's own
    "remainder", "remainders", "modulo", "mod", "rounded", "rounding", "nearest", "negative", "floor", "ceiling",
    "truncated", "decimals", "significant", "approximately", "approx", "roughly", "estimate",
};
const size_t ch1_arithmetic_word_count = std::size(ch1_arithmetic_words);

const std::string_view ch1_percent_on_words[] = { "tip", "tax" };
const size_t           ch1_percent_on_word_count = std::size(ch1_percent_on_words);

const std::string_view ch1_round_qualifier_next[] = { "up", "down", "off", "to" };
const size_t           ch1_round_qualifier_next_count = std::size(ch1_round_qualifier_next);

// The words a question or a request for a value is made of: with them (and
// nothing else) before an expression in its sentence, the sentence asks for
// exactly that value.
const std::string_view ch1_asking_words[] = {
    "what", "whats", "s", "is", "was", "are", "calculate", "calc", "compute", "evaluate", "solve", "simplify",
    "work", "out", "figure", "find", "determine", "how", "much", "please", "pls", "the", "value", "result",
    "answer", "of", "tell", "me", "give", "show", "can", "could", "would", "will", "you", "u", "do", "does",
    "quickly", "quick", "just", "now", "so", "ok", "okay", "hey", "hi", "and", "then", "i", "need", "want",
    "to", "know", "get", "math", "question", "exactly",
};
const size_t ch1_asking_word_count = std::size(ch1_asking_words);

// The words that may follow an expression in its sentence and still leave it
// the value asked for ("What is 2+2 and why", "what 3*3 is").
const std::string_view ch1_after_value_words[] = {
    "and", "why", "please", "pls", "exactly", "now", "thanks", "thank", "you", "is", "equal", "equals", "be",
    "for", "me",
};
const size_t ch1_after_value_word_count = std::size(ch1_after_value_words);
