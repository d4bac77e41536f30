// Reading the next number, the number before a unit word, and the compact
// number print shared by the stages.
#include "numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Three table tests pin how numbers are found in free text and printed back. The two readers
// return whether they found a number and hand it over through reference arguments, which are
// checked only on rows that expect success. The printer is compared as text.
TEST(number_after, tables) {
    const struct {
        std::string text;
        // Byte offset where the scan begins: from 2, "12 and 7" skips the 12 and gives 7, and an
        // offset past the end, 5 in "12", finds nothing.
        size_t      start;
        bool        found;
        double      value;
    } cases[] = {
        { "a-b 3", 0, true, 3 },
        { "x -.5", 0, true, -0.5 },
        { "abc", 0, false, 0 },
        { "", 0, false, 0 },
        { "12 and 7", 2, true, 7 },
        { "12", 5, false, 0 },
        { "x .5", 0, true, 0.5 },
        { "x . 5", 0, true, 5 },
        { "1e3 kg", 0, true, 1000 },
        { "0x10", 0, true, 16 },
        // a line feed stops the scan; strtod reads on after blanks only
        { "x\n 5", 0, true, 5 },
        { "x\ny 5", 0, false, 0 },
        { "x\n inf", 0, false, 0 },
        { "x\n nan", 0, false, 0 },
        // not finite
        { "1e999999", 0, false, 0 },
        { "-1e400", 0, false, 0 },
    };
    for (const auto & c : cases) {
        // No row expects -99, so a reader that reports success without storing a value fails the
        // comparison below.
        double v = -99;
        EXPECT_EQ(number_after(c.text, c.start, v), c.found) << c.text;
        if (c.found) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(number_before_word, tables) {
    const struct {
        const char * text;
        const char * word;
        bool         found;
        double       value;
        // Offset of the unit word, not of the number: in "lift 2.5kg now" the number starts at 5
        // and kg at 8.
        size_t       pos;
    } cases[] = {
        { "5 kg", "kg", true, 5, 2 },
        { "lift 2.5kg now", "kg", true, 2.5, 8 },
        { "-3 m", "m", true, -3, 3 },
        { "speed 7\tmph", "mph", true, 7, 8 },
        { "10 km/h", "km", false, 0, 0 },   // "/" after the word
        { "3 kgs", "kg", false, 0, 0 },     // a letter after the word
        { "4 m-long", "m", false, 0, 0 },
        { "a/kg 5 kg", "kg", true, 5, 7 },  // "/" before the first occurrence: the next one counts
        { "2 xkg", "kg", false, 0, 0 },
        { "kg", "kg", false, 0, 0 },
        { "many kg", "kg", false, 0, 0 },
        { "5 m and 6 m", "m", true, 5, 2 },
    };
    for (const auto & c : cases) {
        double v   = -99;
        size_t pos = 99;
        EXPECT_EQ(number_before_word(c.text, c.word, v, pos), c.found) << c.text;
        if (c.found) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
            EXPECT_EQ(pos, c.pos) << c.text;
        }
    }
}

// Both conditions matter for the plain integer form: 1e15 is whole but not below the bound, so it
// prints as 1e+15. Other values keep eight significant digits, which is why 12.000000002, 2e-9
// away from 12, still prints as 12.
TEST(format_number, integers_within_1e_9_below_1e15) {
    const struct {
        double      x;
        const char * text;
    } cases[] = {
        { 12.0000000001, "12" },
        { 0.1 + 0.2, "0.3" },
        { 1e15, "1e+15" },
        { 999999999999999.0, "999999999999999" },
        { -42.0, "-42" },
        { -0.0, "0" },
        { 2.5, "2.5" },
        { 1.0 / 3.0, "0.33333333" },
        { 12.000000002, "12" },
        { 123456.789, "123456.79" },
    };
    for (const auto & c : cases) {
        EXPECT_EQ(format_number(c.x), c.text) << c.x;
    }
}

} // namespace
