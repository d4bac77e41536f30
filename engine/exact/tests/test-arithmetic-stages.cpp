// Whole prompts through the default pipeline for the arithmetic stages: pi
// digits, roots, percentages, powers, free expressions, unit conversions and
// fixed facts, and the input hints; with the exact value, the explanation and
// the route each one gets.
#include "ch1-router.h"
#include "hidden-texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

struct exact_case {
    const char * prompt;
    double       value;
    const char * explanation;
    int32_t      mode = 0;  // 0 with count 0 and the exact tag; else the mode only
};

void expect_exact(const exact_case & c) {
    SCOPED_TRACE(c.prompt);
    const ch1_result res = ch1_route_prompt(c.prompt);
    ASSERT_TRUE(res.exact);
    EXPECT_DOUBLE_EQ(res.exact_value, c.value);
    EXPECT_EQ(res.explanation, c.explanation);
    EXPECT_FALSE(res.direct);
    EXPECT_TRUE(res.topic_physmath);
    EXPECT_EQ(res.channel_mode, c.mode);
    if (c.mode == 0) {
        EXPECT_EQ(res.channel_count, 0);
        EXPECT_EQ(res.route_tag, ch1_hidden_text(CH1_HIDDEN_ROUTE_TAG_EXACT));
    }
}

void expect_no_exact(const char * prompt) {
    const ch1_result res = ch1_route_prompt(prompt);
    EXPECT_FALSE(res.exact) << prompt << " gave " << res.explanation;
    EXPECT_TRUE(res.explanation.empty()) << prompt;
}

const char * const pi_table = " of pi (3.1415926535...) = ";

std::string pi_text(int n, int digit) {
    return " decimal #" + std::to_string(n) + pi_table + std::to_string(digit) + " (CH1 IEEE-754 Exact Constant Table)";
}

TEST(ch1_arithmetic, pi_digits) {
    const struct {
        const char * prompt;
        int          n;
        int          digit;
    } cases[] = {
        { "What is the 14th decimal of pi", 14, 9 },
        { "the 4th digit of pi", 4, 5 },
        { "the fifteenth decimal place of pie?", 15, 3 },
        { "digit 50 of \xCF\x80", 50, 0 },
        { "What is the 7th digit of Pi?", 7, 6 },
        // the whole ordinal counts, not a shorter one inside it
        { "the 16th digit of pi", 16, 2 },
        { "the 21st digit of pi", 21, 2 },
        { "the 22nd digit of pi", 22, 6 },
        { "the 24th decimal of pi", 24, 3 },
    };
    for (const auto & c : cases) {
        const std::string text = pi_text(c.n, c.digit);
        expect_exact({ c.prompt, static_cast<double>(c.digit), text.c_str() });
    }
    expect_no_exact("pi to 60 decimal places");
    expect_no_exact("the twenty-first digit of pi");  // no ordinal of the table, no number
    expect_no_exact("the 14th decimal of a spiral");  // pi only as a word
}

TEST(ch1_arithmetic, roots_percentages_powers) {
    const exact_case cases[] = {
        { "square root of 144", 12, "sqrt(144) = 12.0000000000 (verified: 12.000000^2 = 144.000000)" },
        { "What is the sqrt of 2", std::sqrt(2.0), "sqrt(2) = 1.4142135624 (IEEE-754 rounded) (verified: 1.414214^2 = 2.000000)" },
        { "third root of 27", 3, "cbrt(27) = 3.0000000000 (verified: 3.000000^3 = 27.000000)" },
        { "cube root of -8", -2, "cbrt(-8) = -2.0000000000 (verified: -2.000000^3 = -8.000000)" },
        { "cuberoot of 64", 4, "cbrt(64) = 4.0000000000 (verified: 4.000000^3 = 64.000000)" },
        // a root of a value just above a square is no whole number: it carries the label
        { "cube root of 8.0000000000000001", 2, "cbrt(8) = 2.0000000000 (IEEE-754 rounded) (verified: 2.000000^3 = 8.000000)" },
        { "square root of 144.00000000000001", 12, "sqrt(144) = 12.0000000000 (IEEE-754 rounded) (verified: 12.000000^2 = 144.000000)" },
        { "fourth root of 81", 3, "pow(81, 1/4) = 3.0000000000" },
        { "20% off 50", 40, "20% off 50 = 40" },
        { "25 percent off 80", 60, "25% off 80 = 60" },
        { "15% tip on 80", 12, "15% of 80 = 12" },
        { "8% tax on 25", 2, "8% of 25 = 2" },
        { "what is 30% of 90", 27, "30% of 90 = 27" },
        { "12 squared", 144, "(12)^2 = 144" },
        { "3 cubed", 27, "(3)^3 = 27" },
        // the percentage is the number before "%", not the prompt's first one
        { "2 at 25% off 40", 30, "25% off 40 = 30" },
        { "I bought 3 shirts and got 20% off 50", 40, "20% off 50 = 40" },
        { "20% off $50", 40, "20% off 50 = 40" },
        { "of my 4 bills, 10% of 300 is tax", 30, "10% of 300 = 30" },
    };
    for (const auto & c : cases) {
        expect_exact(c);
    }
    // a failed item ends the arithmetic phrases; nothing later answers these
    expect_no_exact("square root of -4");
    expect_no_exact("fourth root of -16");
    expect_no_exact("square root of nothing");
    expect_no_exact("cubed root thoughts");
    expect_no_exact("20% off the price");
}

TEST(ch1_arithmetic, free_expressions) {
    const exact_case cases[] = {
        { "2(3+4)", 14, "2*(3+4) = 14 (IEEE-754 exact)" },
        { "5 times 6 plus 1", 31, "5 * 6 + 1 = 31 (IEEE-754 exact)" },
        { "what is 12 x 7", 84, "12 * 7 = 84 (IEEE-754 exact)" },
        { "10 divided by 4", 2.5, "10 / 4 = 2.5 (IEEE-754 exact)" },
        { "2 to the power of 10", 1024, "2 ^ 10 = 1024 (IEEE-754 exact)" },
        { "1,000,000 / 4", 250000, "1000000 / 4 = 250000 (IEEE-754 exact)" },
        { "6 \xC3\x97 7 \xE2\x88\x92 2", 40, "6 * 7 - 2 = 40 (IEEE-754 exact)" },
        { "3\xC2\xB2 + 4\xC2\xB2", 25, "3 ^ 2  + 4 ^ 2 = 25 (IEEE-754 exact)" },
        // pi is not a double: the product is rounded, and says so
        { "2\xCF\x80", 6.283185307179586, "2 *  3.141592653589793 = 6.283185307 (IEEE-754 rounded)" },
        { "sqrt(16) + 1", 5, "sqrt(16) + 1 = 5 (IEEE-754 exact)" },
        { "1.5e3 + 1", 1501, "1.5e3 + 1 = 1501 (IEEE-754 exact)" },
        { "(2)(3)", 6, "(2)*(3) = 6 (IEEE-754 exact)" },
        { "log10(100) + 1", 3, "log10(100) + 1 = 3 (IEEE-754 exact)" },
        { "log2(8) * 2", 6, "log2(8) * 2 = 6 (IEEE-754 exact)" },
        { "4! + 1", 25, "4! + 1 = 25 (IEEE-754 exact)" },
        // "x" between numbers is a product, so is a hex-looking one
        { "0x10", 0, "0*10 = 0 (IEEE-754 exact)" },
        // an exact value with a reasoning cue keeps its value and gets channels
        { "What is 2+2 and why", 4, "2+2 = 4 (IEEE-754 exact)", 2 },
    };
    for (const auto & c : cases) {
        expect_exact(c);
    }
}

// A phrase among more arithmetic is a term of the whole expression, with the
// usual precedence: "X% of Y" and "N/M of Y" are products with the operand
// after them, "squared" and "cubed" powers of the operand right before them.
TEST(ch1_arithmetic, phrases_inside_more_arithmetic) {
    const exact_case cases[] = {
        { "What is 15% of 80 plus 12?", 24, "15% * 80 + 12 = 24 (IEEE-754 exact)" },
        { "What's 45 plus 15% of 200?", 75, "45 + 15% * 200 = 75 (IEEE-754 exact)" },
        { "25% of 40 plus 25% of 80", 30, "25% * 40 + 25% * 80 = 30 (IEEE-754 exact)" },
        { "50% of 50% of 80", 20, "50% * 50% * 80 = 20 (IEEE-754 exact)" },
        { "10 percent of 50 minus 2", 3, "10 % * 50 - 2 = 3 (IEEE-754 exact)" },
        { "15% of 80 squared", 960, "15% * 80 ^ 2 = 960 (IEEE-754 exact)" },
        { "1000 times 1.05 squared", 1102.5, "1000 * 1.05 ^ 2 = 1102.5 (IEEE-754 exact)" },
        { "7 squared plus 1", 50, "7 ^ 2 + 1 = 50 (IEEE-754 exact)" },
        { "2 cubed plus 12 squared", 152, "2 ^ 3 + 12 ^ 2 = 152 (IEEE-754 exact)" },
        { "(2 + 3) squared", 25, "(2 + 3) ^ 2 = 25 (IEEE-754 exact)" },
        { "1/4 of 100", 25, "1/4 * 100 = 25 (IEEE-754 exact)" },
        { "3/4 of 2/3 of 9", 4.5, "3/4 * 2/3 * 9 = 4.5 (IEEE-754 exact)" },
        { "half of 80 minus 5", 35, "(1/2) * 80 - 5 = 35 (IEEE-754 exact)" },
        { "100 divided by (50% of 8)", 25, "100 / (50% * 8) = 25 (IEEE-754 exact)" },
        // a count or a label beside the arithmetic is no term of it
        { "1. What is 15% of 80 plus 12?", 24, "15% * 80 + 12 = 24 (IEEE-754 exact)" },
        { "Question 3: what is 2 + 2", 4, "2 + 2 = 4 (IEEE-754 exact)" },
        { "I have 3 kids: what is 45 plus 15% of 200", 75, "45 + 15% * 200 = 75 (IEEE-754 exact)" },
        // the phrase is all the arithmetic: its own explanation, also with a
        // percentage written with a leading dot
        { ".5% of 80", 0.4, "0.5% of 80 = 0.4" },
        { "what is .25% off 40", 39.9, "0.25% off 40 = 39.9" },
        { "12 squared?", 144, "(12)^2 = 144" },
        // a percentage with an exponent is read whole, not from its last digits
        { "1e3% of 50", 500, "1000% of 50 = 500" },
        { "1e2% off 50", 0, "100% off 50 = 0" },
        // decimals are exact fractions: 0.1 + 0.2 is the double nearest 0.3
        { "0.1 + 0.2", 0.3, "0.1 + 0.2 = 0.3 (IEEE-754 rounded)" },
        { "1/3", 1.0 / 3.0, "1/3 = 0.3333333333 (IEEE-754 rounded)" },
        { "2^60", 1152921504606846976.0, "2^60 = 1152921504606846976 (IEEE-754 exact)" },
    };
    for (const auto & c : cases) {
        expect_exact(c);
    }
    // the double nearest 0.3, not 0.30000000000000004
    EXPECT_EQ(ch1_route_prompt("0.1 + 0.2").exact_value, 0.3);
}

// Where the whole cannot be read with certainty, or the double cannot hold the
// result, the prompt gets no exact value (and no later stage gives one).
TEST(ch1_arithmetic, unread_or_unheld_gets_no_value) {
    const char * const prompts[] = {
        // two expressions, or a term in words the reader does not take
        "compute 3.5 + 2 and 10 / 4",
        "1 + 2 and 3 + 4",
        "15% of 80 and 12 more",
        "15% of 80 and 12",
        "15% of 80 and 12.",
        "3 squared x 7",
        "15% of 80 plus twelve",
        "what is five plus 3",
        // a grouping the words leave open
        "100 divided by 50% of 8",
        "2^3 squared",
        "2 squared cubed",
        "-3 squared",
        "2 * -3^2",
        "2 + 50%",
        "10 % 3",
        "3 of 5 plus 2",
        // a phrase answered on its own, beside more arithmetic
        "20% off 50 plus 5",
        "20% off $50 plus $5 shipping",
        "square root of 16 plus 9",
        "5 square root of 16",
        "15% tip on 80 plus 5",
        "cuberoot of 27 plus 1",
        // results the double cannot hold
        "9007199254740993 + 1",
        "9007199254740993 * 1",
        "2^53 + 1",
        "170!",
        "25!",
        "1e20 + 1",
        // pi less its 16 digits is not 0: a constant written to more digits
        // than a double keeps is not taken as exact
        "\xCF\x80 - 3.141592653589793",
        "1e200 squared",
        "1e200 cubed",
        "1e300% of 1e300",
        "1e308% off 1e308",
        "what is 1e300 percent of 1e300",
        // below absolute zero
        "-500 celsius to fahrenheit",
        "-460 fahrenheit to celsius",
        "-1 kelvin to celsius",
        "-273.16 celsius in kelvin",
    };
    for (const char * p : prompts) {
        expect_no_exact(p);
    }
    // at absolute zero itself a temperature still converts
    expect_exact({ "-273.15 celsius to kelvin", 0, "-273.15 C = 0 K" });
    expect_exact({ "0 kelvin to fahrenheit", -459.67, "0 K = -459.67 F" });
    // a whole factorial within 2^53 is exact
    expect_exact({ "18! + 1", 6402373705728001.0, "18! + 1 = 6402373705728001 (IEEE-754 exact)" });
}

TEST(ch1_arithmetic, conversions_and_facts) {
    const exact_case cases[] = {
        { "-40 fahrenheit to celsius", -40, "-40 F = -40 C" },
        { "100 celsius to fahrenheit", 212, "100 C = 212 F" },
        { "25 celsius in kelvin", 298.15, "25 C = 298.15 K" },
        { "0 kelvin to celsius", -273.15, "0 K = -273.15 C" },
        { "32 fahrenheit to kelvin", 273.15, "32 F = 273.15 K" },
        { "373.15 kelvin to fahrenheit", 212, "373.15 K = 212 F" },
        { "2 atm to kpa", 202.65, "2 atm = 202.65 kPa" },
        { "101.325 kpa to atm", 1, "101.325 kPa = 1 atm" },
        { "3 bar to kpa", 300, "3 bar = 300 kPa" },
        { "250 kpa to bar", 2.5, "250 kPa = 2.5 bar" },
        { "500 cal to joules", 2092, "500 cal = 2092 J" },
        { "500 kcal to joules", 2092000, "500 kcal = 2092000 J" },
        { "2 kilocalories to joules", 8368, "2 kcal = 8368 J" },
        { "2 kcal to kj", 8.368, "2 kcal = 8.368 kJ" },
        { "10 btu to kj", 10.5505585, "10 BTU = 10.5505585 kJ" },
        { "2 l*atm to joules", 202.65, "2 L*atm = 202.65 J" },
        { "10 km to miles", 10 / 1.609344, "10 km = 6.213712 miles (IEEE-754 rounded)" },
        { "26.2 miles to km", 42.1648128, "26.2 miles = 42.164813 km (IEEE-754 rounded)" },
        { "70 kg to lbs", 70 / 0.45359237, "70 kg = 154.3236 lbs (IEEE-754 rounded)" },
        { "150 pounds to kg", 150 * 0.45359237, "150 lbs = 68.0389 kg (IEEE-754 rounded)" },
        { "2 gallons to liters", 7.570823568, "2 gal = 7.5708 L (IEEE-754 rounded)" },
        { "10 liters to gallons", 10 / 3.785411784, "10 L = 2.6417 gal (IEEE-754 rounded)" },
        { "how many cups in a quart", 4, "4 (exact US volume conversion)" },
        { "how many ounces in a pound", 16, "16 (exact standard conversion)" },
        { "how many inches in 3 feet", 36, "3 ft = 36 inches" },
        { "how many feet in a mile", 5280, "1 mile = 5280 feet" },
        { "how many yards in a mile", 1760, "1 mile = 1760 yards" },
        { "how many milliliters in 2 fluid ounces", 59.147059125, "2 fl oz = 59.147 mL (IEEE-754 rounded)" },
        { "60 mph in feet per second", 88, "60 mph = 88.0000 ft/s" },
    };
    for (const auto & c : cases) {
        expect_exact(c);
    }
    // asked why, or overflowing: no exact value
    expect_no_exact("why are there 5280 feet in a mile");
    expect_no_exact("explain 10 km to miles");
    expect_no_exact("1e308 bar to kpa");
    expect_no_exact("1e306 kcal to joules");
}

struct hint_case {
    const char * prompt;
    const char * reply;
};

TEST(ch1_arithmetic, input_hints) {
    const hint_case cases[] = {
        { "7 *", "It looks like you hit Enter before finishing the operation (**7 ***)\xE2\x80\x94type the full "
                 "expression (for example `7 * 2`) and I'll calculate it instantaneously." },
        { "  (12 +\t", "It looks like you hit Enter before finishing the operation (**(12 +**)\xE2\x80\x94type the "
                        "full expression (for example `(12 + 2`) and I'll calculate it instantaneously." },
        { "sqrt", "It looks like you entered **sqrt** without a number\xE2\x80\x94type a full expression like "
                  "`sqrt(144)` and I'll calculate it instantaneously." },
        { "CBRT ", "It looks like you entered **CBRT** without a number\xE2\x80\x94type a full expression like "
                   "`CBRT(144)` and I'll calculate it instantaneously." },
        { "42", "You entered **42** without an operation\xE2\x80\x94type a full calculation (for example `42 * 2` or "
                "`42 + 10`) or ask a question about **42**!" },
        { "3.5?", "You entered **3.5?** without an operation\xE2\x80\x94type a full calculation (for example "
                  "`3.5? * 2` or `3.5? + 10`) or ask a question about **3.5?**!" },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const ch1_result res = ch1_route_prompt(c.prompt);
        EXPECT_TRUE(res.direct);
        EXPECT_FALSE(res.exact);
        EXPECT_EQ(res.direct_reply, c.reply);
        EXPECT_EQ(res.channel_mode, 0);
        EXPECT_EQ(res.channel_count, 1);
        EXPECT_EQ(res.route_tag, "<|L1_VOICE_DIRECT|>");
        EXPECT_FALSE(res.topic_physmath || res.topic_quantity);
        EXPECT_EQ(res.glyph_codes, ch1_glyph_codes{});
    }
    // words are not plain arithmetic
    EXPECT_FALSE(ch1_route_prompt("42 apples").direct);
    EXPECT_FALSE(ch1_route_prompt("(((").direct);
}

// A whole expression that no stage answers has its operation: no hint that
// says otherwise, no exact value, and the model gets the prompt. A sign before
// a lone number is no operation.
TEST(ch1_arithmetic, declined_expressions_get_no_input_hint) {
    const char * const declined[] = {
        "3,5 + 1,5",    // a comma that is no thousands comma
        "5/0",          // no value
        "0/0",
        "-2^2 + 3^2",   // a sign before a power
        "2^1/2889",     // a tight fraction after a power
        "1/2 / 1/4",    // after a division
        "2024-05-06",   // a date
        "what is 5-6-2024",   // a date with the year last
        "compute 12-31-1999",
        "9/11/2001",
        "05 + 3",       // a number written as a code
        "2^60 + 1",     // past what a double holds
        "9007199254740993 - 1",
        "1,2,3 + 4",    // commas of a list
        "12 = 12",
    };
    for (const char * p : declined) {
        SCOPED_TRACE(p);
        const ch1_result res = ch1_route_prompt(p);
        EXPECT_FALSE(res.direct);
        EXPECT_EQ(res.direct_reply, "");
        EXPECT_FALSE(res.exact);
        EXPECT_NE(res.channel_mode, 0);
    }
    const hint_case bare[] = {
        { "-7", "You entered **-7** without an operation\xE2\x80\x94type a full calculation (for example `-7 * 2` or "
                "`-7 + 10`) or ask a question about **-7**!" },
        { "(1,250)", "You entered **(1,250)** without an operation\xE2\x80\x94type a full calculation (for example "
                     "`(1,250) * 2` or `(1,250) + 10`) or ask a question about **(1,250)**!" },
        { "5/0 +", "It looks like you hit Enter before finishing the operation (**5/0 +**)\xE2\x80\x94type the full "
                   "expression (for example `5/0 + 2`) and I'll calculate it instantaneously." },
    };
    for (const auto & c : bare) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(ch1_route_prompt(c.prompt).direct_reply, c.reply);
    }
}

// Bad input of every kind: the router comes back with a record, no exact value
// for a non-finite result, and the routing part still runs.
TEST(ch1_arithmetic, bad_input) {
    const std::string cases[] = {
        "",
        std::string("\xFF\xFE\xC3 2+\xE2\x88", 8),
        std::string(10000, '('),
        std::string(10000, '(') + "1",
        std::string(65536, '-') + "1",
        "1e999999",
        "1e999999 * 0",
        "171!",
        "5/0",
        "exp(1000)",
        "1e308 kg to lbs",
        std::string("2 +\0 3", 6),
        "the \xE2\x88\x9A \xCF\x80 \xCF\x84\xC2",
    };
    for (const std::string & p : cases) {
        const ch1_result res = ch1_route_prompt(p);
        EXPECT_FALSE(res.exact) << p.substr(0, 40);
        EXPECT_TRUE(std::isfinite(res.exact_value));
        EXPECT_GE(res.channel_mode, 0);
    }
    // a line feed before a number, and thousands commas, still read right
    expect_exact({ "how many inches in\n3 feet", 36, "3 ft = 36 inches" });
    expect_exact({ "1,250 * 4", 5000, "1250 * 4 = 5000 (IEEE-754 exact)" });
}

TEST(ch1_arithmetic, large_prompts_stay_linear) {
    // 64 KiB of digits and operators: one long candidate, parsed flat.
    std::string sum = "1";
    while (sum.size() < 65536) {
        sum += "+1";
    }
    const ch1_result res = ch1_route_prompt(sum);
    ASSERT_TRUE(res.exact);
    EXPECT_EQ(res.exact_value, static_cast<double>((sum.size() + 1) / 2));
    // The same bytes in shapes that would cost quadratic time in a naive scan.
    const std::string shapes[] = {
        std::string(65536, ' ') + "x",
        [] { std::string s; while (s.size() < 65536) s += "1 x "; return s; }(),
        [] { std::string s; while (s.size() < 65536) s += "16th "; return s; }() + "digit of pi",
        [] { std::string s; while (s.size() < 65536) s += "% off 5"; return s; }(),
        [] { std::string s; while (s.size() < 65536) s += " times "; return s; }(),
        std::string(65536, '5') + " squared",
        // phrases that look back to the start of their operand
        std::string(20000, '(') + "1" + [] { std::string s; while (s.size() < 65536) s += ")% of 2"; return s; }(),
        [] { std::string s; while (s.size() < 65536) s += "(1) squared * half of "; return s; }() + "2",
    };
    for (const std::string & p : shapes) {
        const ch1_result r = ch1_route_prompt(p);
        EXPECT_TRUE(std::isfinite(r.exact_value));
    }
}

} // namespace
