#pragma once

// The units the plain-question reader converts between, each with its size
// in its kind's base unit, written as a decimal so the conversion is exact
// where the decimals allow. Temperatures are apart: they have offsets.
// A name may be several words ("cubic feet", "imperial gallons"); the reader
// takes the longest name that fits, so "fluid ounces" is never the mass.
// Plain "gallon", "pint" and "fluid ounce" are the US measures; the imperial
// ones are named so. A dietary calorie is a kilocalorie.

#include <cstddef>

enum class plain_unit_kind { length, area, mass, time, volume, energy, temperature };

struct plain_unit {
    const char *    names[8];  // singular, plural, symbols, words apart by one space; null ends
    plain_unit_kind kind;
    const char *    size;       // in the base unit (m, m2, g, s, l, J); for a temperature its scale letter
    const char *    shown;      // the name a reply uses
};

extern const plain_unit * const plain_units;
extern const size_t             plain_unit_count;
