#pragma once

// The unit conversions and fixed facts of the conversion stage. The data lives
// in unit-conversions.cpp; the stage that reads it in stages/unit-conversions.cpp.

#include <cstddef>
#include <limits>

// value = ((x + offset) * factor) / divisor + shift, evaluated in this order.
// The explanation is "<x> <from> = <value> <to>", the value printed with
// "%.10g" when decimals < 0, else with that many fixed decimals.
struct ch1_unit_conversion {
    const char * phrases[4]; // any one of them selects the row; unused ones are nullptr
    double       offset;
    double       factor;
    double       divisor;
    double       shift;
    const char * from_unit;
    const char * to_unit;
    int          decimals;
    // The lowest x there is (absolute zero for a temperature); below it the
    // row gives no value.
    double       lowest = -std::numeric_limits<double>::infinity();
};

extern const ch1_unit_conversion ch1_unit_conversions[];
extern const size_t              ch1_unit_conversion_count;

// A fact applies when the number was read (if it needs one), every phrase of
// all_of occurs and, when any_of is not empty, one of any_of occurs. Its value is
// constant, or x * factor / divisor with the explanation "<x> <from> = <value> <to>";
// a constant fact has a fixed explanation.
struct ch1_fixed_fact {
    bool         needs_number;
    const char * all_of[3];
    const char * any_of[2];
    double       constant;    // with needs_number false
    double       factor;      // with needs_number true
    const char * explanation; // with needs_number false
    const char * from_unit;
    const char * to_unit;
    int          decimals;
    double       divisor = 1;  // with needs_number true: x * factor / divisor
};

extern const ch1_fixed_fact ch1_fixed_facts[];
extern const size_t         ch1_fixed_fact_count;
