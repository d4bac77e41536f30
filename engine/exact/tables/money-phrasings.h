#pragma once

// The phrasings of the money questions that ask for another quantity than a
// total: the original price before a discount, the tax already inside a
// price, the saving of a discount, the pay left after tax. Read by
// stages/money-questions.cpp.
//
// A phrasing is words apart by spaces, matched against the whole prompt:
//   "#c" the amount (a "$" before it is optional), "#p" the percentage (a
//   "%" or "percent" after it is required), "*" one to three words naming
//   the item ("shirt", "winter coat"), "a|an" one of the words, "?x|y" an
//   optional word.

#include <cstddef>

enum class money_quantity {
    original_price,  // the amount is what is left after p % off: c / (1 - p)
    discount_given,  // the amount is what is left after p % off; the part taken off: c / (1 - p) - c
    included_tax,    // the amount already holds p % tax: c - c / (1 + p)
    saving,          // p % off the amount: c * p
    take_home,       // the amount less p % tax: c * (1 - p)
};

struct money_phrasing {
    money_quantity what;
    const char *   words;
};

extern const money_phrasing * const ch1_money_phrasings;
extern const size_t                 ch1_money_phrasing_count;
