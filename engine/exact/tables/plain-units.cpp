/*
 * Lists units with their names, kind, size and display name, and exports the list as a pointer and
 * a count. Two units convert only within one kind: the value times the source size, divided by the
 * target size.
 */
#include "tables/plain-units.h"

#include <iterator>

namespace {

using k = plain_unit_kind;

// 5 miles are 5 · 1609.344 / 1000 = 8.04672 km, and 2 pounds are 2 · 453.59237 / 28.349523125 = 32
// ounces exactly. A names list must keep room for its closing nullptr, so a unit can have seven
// names at most. The temperature rows hold a letter instead of a decimal, so the kind has to be
// checked before the size is read as a number.
const plain_unit units[] = {
    { { "millimeter", "millimeters", "millimetre", "millimetres", "mm", nullptr }, k::length, "0.001", "mm" },
    { { "centimeter", "centimeters", "centimetre", "centimetres", "cm", nullptr }, k::length, "0.01", "cm" },
    { { "meter", "meters", "metre", "metres", "m", nullptr }, k::length, "1", "m" },
    { { "kilometer", "kilometers", "kilometre", "kilometres", "km", nullptr }, k::length, "1000", "km" },
    { { "inch", "inches", nullptr }, k::length, "0.0254", "inches" },
    { { "foot", "feet", "ft", nullptr }, k::length, "0.3048", "feet" },
    { { "yard", "yards", "yd", nullptr }, k::length, "0.9144", "yards" },
    { { "mile", "miles", "mi", nullptr }, k::length, "1609.344", "miles" },
    { { "milligram", "milligrams", "mg", nullptr }, k::mass, "0.001", "mg" },
    { { "gram", "grams", "g", nullptr }, k::mass, "1", "g" },
    { { "kilogram", "kilograms", "kg", "kilo", "kilos", nullptr }, k::mass, "1000", "kg" },
    { { "ounce", "ounces", "oz", nullptr }, k::mass, "28.349523125", "oz" },
    { { "pound", "pounds", "lb", "lbs", nullptr }, k::mass, "453.59237", "lb" },
    { { "second", "seconds", "sec", "secs", nullptr }, k::time, "1", "seconds" },
    { { "minute", "minutes", "min", "mins", nullptr }, k::time, "60", "minutes" },
    { { "hour", "hours", "hr", "hrs", nullptr }, k::time, "3600", "hours" },
    { { "day", "days", nullptr }, k::time, "86400", "days" },
    { { "week", "weeks", nullptr }, k::time, "604800", "weeks" },
    { { "milliliter", "milliliters", "millilitre", "millilitres", "ml", nullptr }, k::volume, "0.001", "mL" },
    { { "liter", "liters", "litre", "litres", "l", nullptr }, k::volume, "1", "L" },
    { { "celsius", "c", "centigrade", nullptr }, k::temperature, "c", "°C" },
    { { "fahrenheit", "f", nullptr }, k::temperature, "f", "°F" },
    { { "kelvin", "k", nullptr }, k::temperature, "k", "K" },
};

} // namespace

// The header's extern declaration gives these two names external linkage; the array itself stays
// local.
const plain_unit * const plain_units      = units;
const size_t             plain_unit_count = std::size(units);
