/*
 * Supplies a table that turns ordinal words into positions and a digit string which those
 * positions index from 1: "fifth" gives 5, and ch1_pi_decimals[4] is '9'.
 */
#include "tables/pi-digits.h"

#include <iterator>

// Runs from 1 to 15 and then holds 20; other ordinals have no entry.
const ch1_ordinal ch1_ordinals[] = {
    { "first", 1 },       { "1st", 1 },   { "second", 2 },     { "2nd", 2 },   { "third", 3 },       { "3rd", 3 },
    { "fourth", 4 },      { "4th", 4 },   { "fifth", 5 },      { "5th", 5 },   { "sixth", 6 },       { "6th", 6 },
    { "seventh", 7 },     { "7th", 7 },   { "eighth", 8 },     { "8th", 8 },   { "ninth", 9 },       { "9th", 9 },
    { "tenth", 10 },      { "10th", 10 }, { "eleventh", 11 },  { "11th", 11 }, { "twelfth", 12 },    { "12th", 12 },
    { "thirteenth", 13 }, { "13th", 13 }, { "fourteenth", 14 }, { "14th", 14 }, { "fifteenth", 15 }, { "15th", 15 },
    { "twentieth", 20 },  { "20th", 20 },
};

const size_t ch1_ordinal_count = std::size(ch1_ordinals);

const char ch1_pi_decimals[] = "14159265358979323846264338327950288419716939937510";

// The extra one is the terminating null that sizeof counts.
static_assert(sizeof(ch1_pi_decimals) == ch1_pi_decimal_count + 1, "pi needs exactly its 50 decimals");
