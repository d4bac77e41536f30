#pragma once

// What a reply shows of a value: digits that are the value itself, or digits
// that carry a rounding label. One rule for every stage, so that a shown
// value without a label is always the value.

#include "exact-number.h"

#include <string>
#include <string_view>

// True when the decimal text (digits, an optional point and exponent) is
// exactly the value n stands for: its fraction, or the double when that is
// the value.
bool ch1_shows_exactly(const exact_number & n, std::string_view shown);

// The shortest decimal text of up to 21 significant digits that is exactly
// the double v ("2432902008176640000" for 20!, not "2.432902008e+18"), or 17
// digits when v has no such form.
std::string ch1_exact_digits(double v);

// The label a shown value needs: empty when the text is the value, else
// " (IEEE-754 rounded)".
const char * ch1_rounding_label(const exact_number & n, std::string_view shown);

// A number read from a prompt, as the decimal it was written as (the double's
// shortest text of up to 15 digits), else the double with half a unit of
// error. Also for the constants of the layer's tables.
exact_number ch1_exact_of(double v);

// The rounding label for a value a stage shows with the printf precision
// given ("%.*g" with digits, or "%.*f" with fixed decimals when fixed).
const char * ch1_label_for(const exact_number & n, int digits, bool fixed = false);

// The label of a calculator's value, worked from formulas and physical
// constants to the decimals its reply shows: none only for a whole number.
const char * ch1_formula_label(double value);

// A value as a reply shows it: an exact one in all its digits, a rounded one
// to 10 significant digits, with the words that say which ("IEEE-754 exact",
// "IEEE-754 exact, shown rounded" when the digits are too many to show, or
// "IEEE-754 rounded"). For a value whose exactness is known.
struct ch1_shown_value {
    std::string  digits;
    const char * how = "";
    bool         exact() const;  // the digits are the value
};
ch1_shown_value ch1_show_value(const exact_number & n);

// A value rounded to the decimal places a prompt asks for ("to 3 decimal
// places"), as the decimal fraction it then is; false when the value's
// bound leaves the last place in doubt (a tie, or too near one). A reply
// shows it with ch1_places_label, as the digits are not the value itself.
bool ch1_round_to_places(const exact_number & n, int places, exact_number & out);
// " (rounded to 3 decimal places)", or " (exact: it rounds to itself at 3
// decimal places)" when the rounding changed nothing.
std::string ch1_places_label(const exact_number & n, const exact_number & rounded, int places);

// A reply block with a value's label after the figure that shows it: the
// first bold code span after the title line, if the block has more lines
// than one ("**`0.4999`**"), whose number is
// the value to the decimals it shows, else the first such span, else the end
// of the block. The block unchanged when the label is empty or already
// there, so that a block and the explanation beside it label a value alike.
std::string ch1_label_headline(std::string block, std::string_view label, double value);
