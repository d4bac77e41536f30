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
};
const size_t ch1_arithmetic_word_count = std::size(ch1_arithmetic_words);

const std::string_view ch1_percent_on_words[] = { "tip", "tax" };
const size_t           ch1_percent_on_word_count = std::size(ch1_percent_on_words);
