#pragma once

// The units the plain-question reader converts between, each with its size
// in its kind's base unit, written as a decimal so the conversion is exact
// where the decimals allow. Temperatures are apart: they have offsets.

#include <cstddef>

enum class plain_unit_kind { length, mass, time, volume, temperature };

struct plain_unit {
    const char *    names[6];  // singular, plural, symbols; null ends
    plain_unit_kind kind;
    const char *    size;       // in the base unit (m, g, s, l); for a temperature its scale letter
    const char *    shown;      // the name a reply uses
};

extern const plain_unit * const plain_units;
extern const size_t             plain_unit_count;
