#include "tables/unit-conversions.h"

#include <iterator>

namespace {

// Absolute zero on the two scales that have one below 0.
constexpr double k_zero_c = -273.15;
constexpr double k_zero_f = -459.67;

} // namespace

// The factors are the units' definitions (a mile is 1.609344 km, a pound
// 0.45359237 kg), so that a converted value is known to be exact or rounded.
// Rows are tried in order and the first whose phrase occurs wins, so a phrase
// that contains another row's phrase ("kcal to joules" holds "cal to joules")
// comes first.
const ch1_unit_conversion ch1_unit_conversions[] = {
    { { "fahrenheit to celsius", "fahrenheit in celsius" }, -32, 5, 9, 0, "F", "C", -1, k_zero_f },
    { { "celsius to fahrenheit", "celsius in fahrenheit" }, 0, 9, 5, 32, "C", "F", -1, k_zero_c },
    { { "celsius to kelvin", "celsius in kelvin" }, 0, 1, 1, 273.15, "C", "K", -1, k_zero_c },
    { { "kelvin to celsius", "kelvin in celsius" }, 0, 1, 1, -273.15, "K", "C", -1, 0 },
    { { "fahrenheit to kelvin", "fahrenheit in kelvin" }, -32, 5, 9, 273.15, "F", "K", -1, k_zero_f },
    { { "kelvin to fahrenheit", "kelvin in fahrenheit" }, -273.15, 1.8, 1, 32, "K", "F", -1, 0 },
    { { "atm to kpa", "atm in kpa" }, 0, 101.325, 1, 0, "atm", "kPa", -1 },
    { { "kpa to atm", "kpa in atm" }, 0, 1, 101.325, 0, "kPa", "atm", -1 },
    { { "bar to kpa", "bar in kpa" }, 0, 100, 1, 0, "bar", "kPa", -1 },
    { { "kpa to bar", "kpa in bar" }, 0, 0.01, 1, 0, "kPa", "bar", -1 },
    { { "kilocalories to joules", "kcal to joules", "kcal in joules", "kcal to j" }, 0, 4184, 1, 0, "kcal", "J", -1 },
    { { "calories to joules", "cal to joules", "cal to j" }, 0, 4.184, 1, 0, "cal", "J", -1 },
    { { "kcal to kj", "kcal in kj" }, 0, 4.184, 1, 0, "kcal", "kJ", -1 },
    { { "btu to kj", "btu in kj" }, 0, 1.05505585, 1, 0, "BTU", "kJ", -1 },
    { { "l*atm to joules", "l*atm to j", "liter atm to joules" }, 0, 101.325, 1, 0, "L*atm", "J", -1 },
    { { "km to miles", "km in miles", "kilometers to miles", "kilometers in miles" }, 0, 1, 1.609344, 0, "km", "miles", 6 },
    { { "miles to km", "miles in km", "miles to kilometers", "miles in kilometers" }, 0, 1.609344, 1, 0, "miles", "km", 6 },
    { { "kg to lbs", "kg in lbs", "kilograms to pounds", "kg to pounds" }, 0, 1, 0.45359237, 0, "kg", "lbs", 4 },
    { { "lbs to kg", "lbs in kg", "pounds to kilograms", "pounds to kg" }, 0, 0.45359237, 1, 0, "lbs", "kg", 4 },
    { { "gallons to liters", "gallons in liters", "gallon to liters" }, 0, 3.785411784, 1, 0, "gal", "L", 4 },
    { { "liters to gallons", "liters in gallons" }, 0, 1, 3.785411784, 0, "L", "gal", 4 },
};

const size_t ch1_unit_conversion_count = std::size(ch1_unit_conversions);

const ch1_fixed_fact ch1_fixed_facts[] = {
    { false, {}, { "cups in a quart", "quarts in a gallon" }, 4, 0, "4 (exact US volume conversion)", nullptr, nullptr, 0 },
    { false, {}, { "tablespoons in a cup", "ounces in a pound" }, 16, 0, "16 (exact standard conversion)", nullptr, nullptr, 0 },
    { true, { "inches in" }, { "feet", "foot" }, 0, 12, nullptr, "ft", "inches", -1 },
    { false, { "feet in a mile" }, {}, 5280, 0, "1 mile = 5280 feet", nullptr, nullptr, 0 },
    { false, { "yards in a mile" }, {}, 1760, 0, "1 mile = 1760 yards", nullptr, nullptr, 0 },
    { true, { "milliliters in", "fluid ounce" }, {}, 0, 29.5735295625, nullptr, "fl oz", "mL", 3 },
    { true, { "mph", "feet", "second" }, {}, 0, 22, nullptr, "mph", "ft/s", 4, 15 },
};

const size_t ch1_fixed_fact_count = std::size(ch1_fixed_facts);
