#pragma once

// Money questions that ask for another quantity than a total, read as a
// whole prompt against the phrasings of tables/money-phrasings.cpp: the
// original price before a discount, the tax already inside a price, the
// saving of a discount, the take-home pay after tax.

#include "ch1-result.h"

#include <string_view>

// Answers the prompt (lower case) when it is one of the phrasings; false and
// res untouched otherwise.
bool ch1_answer_money_question(std::string_view lower, ch1_result & res);
