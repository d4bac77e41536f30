/*
 * Maps the wordings of money questions to the quantity they ask for. A row must cover the whole
 * prompt, so each word order and each closing question needs a row of its own, and the row that
 * fits decides which formula applies to the amount and the percentage. The table stays local to
 * this file; readers reach it through the exported pointer and count.
 */
#include "tables/money-phrasings.h"

#include <iterator>

namespace {

using q = money_quantity;

// "after a 20% discount the winter coat costs $80 what was the original price" fits the first row:
// #p is 20, "*" takes "winter coat", #c is 80, and the answer is 80 / (1 - 0.20) = 100. Rows with
// the same start part only at their last words, so a wrong tag changes the formula: 80 and 20%
// give 20 as discount_given but 16 as saving. The words are in lower case and without punctuation.
const money_phrasing phrasings[] = {
    { q::original_price, "after a|an #p discount|reduction ?a|an|the * cost|costs|is|are #c what was|is the original price" },
    { q::original_price, "after #p off ?a|an|the * cost|costs|is|are #c what was|is the original price" },
    { q::original_price, "?a|an|the * cost|costs|is|are #c after a|an #p discount|reduction what was|is the original price" },
    { q::original_price, "?a|an|the * cost|costs|is|are #c at|after #p off what was|is the original price" },
    { q::original_price, "?a|an|the * is on sale for #c at #p off what was|is the original price" },
    { q::original_price, "what was|is the original price of a|an|the * that cost|costs|is|are #c after a|an #p discount" },
    { q::original_price, "what was|is the original price if|when the sale price is #c after a|an #p discount" },
    { q::discount_given, "after a|an #p discount|reduction ?a|an|the * cost|costs|is|are #c what was|is the discount|saving" },
    { q::discount_given, "after a|an #p discount|reduction ?a|an|the * cost|costs|is|are #c how much was the discount|saving" },
    { q::discount_given, "after a|an #p discount|reduction ?a|an|the * cost|costs|is|are #c how much did i save" },
    { q::discount_given, "?a|an|the * cost|costs|is|are #c after a|an #p discount|reduction how much did i save" },
    { q::discount_given, "?a|an|the * cost|costs|is|are #c after a|an #p discount|reduction what was|is the discount|saving" },
    { q::included_tax, "what is the vat|tax on #c if|when the price includes #p vat|tax" },
    { q::included_tax, "what is the vat|tax in #c if|when the price includes #p vat|tax" },
    { q::included_tax, "how much vat|tax is in|included in #c if|when the price includes #p vat|tax" },
    { q::included_tax, "how much vat|tax is included in a price of #c at #p" },
    { q::included_tax, "a|the price of #c includes #p vat|tax how much is the vat|tax" },
    { q::included_tax, "#c includes #p vat|tax how much is the vat|tax" },
    { q::saving, "how much do|will|would|can i save on a|an|the #c * at|with #p off" },
    { q::saving, "how much do|will|would|can i save on a|an|the #c * with a|an #p discount" },
    { q::saving, "how much do|will|would|can i save if a|an|the #c * is #p off" },
    { q::saving, "how much do|will|would|can i save with #p off a|an|the #c *" },
    { q::saving, "what is|are the saving|savings on a|an|the #c * at|with #p off" },
    { q::take_home, "my salary|pay|income|wage is #c and|but tax|taxes is|are #p what is my take home ?pay" },
    { q::take_home, "my salary|pay|income|wage is #c and|but tax|taxes is|are #p how much do i take home" },
    { q::take_home, "my salary|pay|income|wage is #c and|but i pay #p tax what is my take home ?pay" },
    { q::take_home, "i earn #c and|but pay #p tax what is my take home ?pay" },
    { q::take_home, "i earn #c and|but pay #p tax how much do i take home" },
    { q::take_home, "what is my take home pay on|from|if i earn #c at|with #p tax" },
    { q::take_home, "what is the take home pay on|from a salary of #c at|with #p tax" },
};

} // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what makes this pointer and the count visible to others.
const money_phrasing * const ch1_money_phrasings      = phrasings;
// Taken from the array, so a new row is counted without another edit.
const size_t                 ch1_money_phrasing_count = std::size(phrasings);
