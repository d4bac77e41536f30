#pragma once

// The reading that the shopping, budget and travel solvers share: every number
// of the math text with what the words around it make of it, and the shape of
// question those numbers form. The shopping stage answers the money shapes;
// the travel stage answers the relative speed and the travel time or distance,
// which the reading hands it only when no money shape applies.

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct number_mention {
    double value     = 0.0; // as strtod reads it; a sign before it is not read
    size_t start     = 0;   // first byte in the math text
    size_t end       = 0;   // just after the number
    bool   percent   = false;
    bool   discount  = false; // a percentage taken off
    bool   surcharge = false; // a percentage added: tax, tip, gratuity, markup
};

enum class word_problem_shape {
    none,
    relative_speed,  // two speeds in opposite directions
    two_amounts,     // a budget question or a shopping total, with percentages
    one_amount,      // a discount, a total with a surcharge, or a share
    count,           // how many a budget buys at a price
    remaining,       // the change left
    split,           // a bill split in shares
    cost,            // a quantity at a unit price
    travel_time,
    travel_distance,
};

struct word_problem {
    std::vector<number_mention> mentions;  // in text order
    std::vector<double>         values;    // every value, in text order
    std::vector<number_mention> percents;  // the mentions above 0 marked percent
    std::vector<number_mention> amounts;   // the other mentions above 0
    word_problem_shape          shape = word_problem_shape::none;
};

word_problem read_word_problem(std::string_view math);

// True when text contains one of the phrases (plain substrings).
bool contains_any(std::string_view text, std::span<const std::string_view> phrases);

// Distance and speed of a travel question from two numbers: the speed is the
// number written before a speed unit and the distance the other one; with no
// speed unit to tell, the larger is the distance.
void travel_distance_and_speed(std::string_view text, double x, double y, double & distance, double & speed);
