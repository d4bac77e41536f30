// The formula note through its seam: the five turn fields it reads and writes,
// without a model.
#include "analysis/ch1-seam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

// Gives ch1_formula_note scratch texts and checks both of its results: the returned note and the
// turn fields it reaches through the pointers in ch1_formula_io. turn_fields owns these values and
// starts them with marks such as -1 and "before", so that a written field can be told from an
// untouched one. A table covers exact, rounded and refused formulas, and two more tests cover the
// length limits and null pointers. The note macros join adjacent literals, so their argument must
// be a string literal.
#define ROUNDED(shown)                                                                     \
    "\nCH1 IEEE-754: " shown " (IEEE-754 rounded). Use this verified number in the final " \
    "answer and say that it is rounded."
// For a value that a double holds exactly but whose decimal digits are not all shown. 2^-40 is a
// power of two, so nothing is lost in binary, yet its full decimal form needs more than the 17
// digits printed.
#define SHOWN_ROUNDED(shown)                                                                             \
    "\nCH1 IEEE-754: " shown " (IEEE-754 exact, shown rounded). Use this verified number in the final " \
    "answer and say that it is rounded."

struct turn_fields {
    std::string scratch;
    bool        note_flag   = false;
    bool        exact       = false;
    double      exact_value = -1;
    std::string explanation = "before";

    // The pointers lead into this object, so it must outlive the returned struct. Their order has
    // to follow the members of ch1_formula_io, as the braces fill them by position.
    ch1_formula_io io() { return {&scratch, &note_flag, &exact, &exact_value, &explanation}; }
};

// The expected texts also show how the formula is taken from the scratch text: "3 x 4 = 12\nso 12"
// comes back as "3 * 4 = 12", and the 14.29 written after "100 / 7" gives way to the computed
// 14.28571429. 2^60 + 1 needs 61 significant bits where a double has 53, so it would round to 2^60
// and is refused.
TEST(ch1_formula_note, writes_the_turn_fields) {
    const struct {
        const char * scratch;
        const char * note;
        bool         verified;
        double       value;
        const char * explanation;
    } cases[] = {
        {"12 * 7\n", "\nCH1 exact IEEE-754: 12 * 7 = 84. Use this verified number in the final answer.", true, 84,
         "12 * 7 = 84 (model formula, CH1 exact)"},
        {"3 x 4 = 12\nso 12", "\nCH1 exact IEEE-754: 3 * 4 = 12. Use this verified number in the final answer.", true,
         12, "3 * 4 = 12 (model formula, CH1 exact)"},
        // digits that are not the value carry the label, never "exact"
        {"1/3", ROUNDED("1/3 = 0.3333333333"), true, 1.0 / 3.0, "1/3 = 0.3333333333 (model formula, IEEE-754 rounded)"},
        {"2/3 + 1", ROUNDED("2/3 + 1 = 1.666666667"), true, 2.0 / 3.0 + 1,
         "2/3 + 1 = 1.666666667 (model formula, IEEE-754 rounded)"},
        {"100 / 7 = 14.29", ROUNDED("100 / 7 = 14.28571429"), true, 100.0 / 7,
         "100 / 7 = 14.28571429 (model formula, IEEE-754 rounded)"},
        {"sqrt(2) * 3", ROUNDED("sqrt(2) * 3 = 4.242640687"), true, std::sqrt(2.0) * 3,
         "sqrt(2) * 3 = 4.242640687 (model formula, IEEE-754 rounded)"},
        {"2 * pi * 5", ROUNDED("2 * pi * 5 = 31.41592654"), true, 2 * std::numbers::pi * 5,
         "2 * pi * 5 = 31.41592654 (model formula, IEEE-754 rounded)"},
        {"2^0.5", ROUNDED("2^0.5 = 1.414213562"), true, std::pow(2.0, 0.5), "2^0.5 = 1.414213562 (model formula, IEEE-754 rounded)"},
        // exact values in all their digits, or said to be shown rounded
        {"1/8 + 2", "\nCH1 exact IEEE-754: 1/8 + 2 = 2.125. Use this verified number in the final answer.", true, 2.125,
         "1/8 + 2 = 2.125 (model formula, CH1 exact)"},
        {"2^40", "\nCH1 exact IEEE-754: 2^40 = 1099511627776. Use this verified number in the final answer.", true,
         1099511627776.0, "2^40 = 1099511627776 (model formula, CH1 exact)"},
        {"1/2^40", SHOWN_ROUNDED("1/2^40 = 9.0949470177292824e-13"), true, std::ldexp(1.0, -40),
         "1/2^40 = 9.0949470177292824e-13 (model formula, IEEE-754 exact, shown rounded)"},
        // no double holds the value: no verified number
        {"2^60 + 1", "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.", false, 0, ""},
        {"", "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.", false, 0, ""},
        {"the answer is 84", "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.", false, 0,
         ""},
        // the cleaned text would drop what changes the value: no verified claim
        {"2 * sin(30)", "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.", false, 0, ""},
        {"2e3 * 4", "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.", false, 0, ""},
        {"10!/(8!*2!)", "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.", false, 0, ""},
        {"5/0", "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.", false, 0, ""},
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.scratch);
        // A new object for each case, so that no field written by an earlier case can pass for a
        // result of this one.
        turn_fields t;
        t.scratch = c.scratch;
        EXPECT_EQ(ch1_formula_note(t.io()), c.note);
        // Set for refused formulas too: it says that a note was made, not that a number was
        // verified.
        EXPECT_TRUE(t.note_flag);
        // True for rounded results as well, such as 1/3, so this field means verified, not exact
        // in all digits.
        EXPECT_EQ(t.exact, c.verified);
        // Compared without tolerance, because the expected values come from the same double
        // operations. A refused formula must leave the -1 in place; the 0 in its row is not used.
        EXPECT_EQ(t.exact_value, c.verified ? c.value : -1);
        EXPECT_EQ(t.explanation, c.verified ? c.explanation : "before");
        EXPECT_EQ(t.scratch, c.scratch) << "the scratch text is only read";
    }
}

// The scratch text is 200 times "1 + " and a last "1", which makes 801 characters and a sum of
// 201.
TEST(ch1_formula_note, long_expressions_are_cut_to_their_buffers) {
    turn_fields t;
    for (int i = 0; i < 200; ++i) {
        t.scratch += "1 + ";
    }
    t.scratch += "1";
    const std::string note = ch1_formula_note(t.io());
    // 255 characters, and 191 for the explanation below, are what buffers of 256 and 192 bytes
    // hold beside the closing zero.
    EXPECT_EQ(note.size(), 255u);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(note.rfind("\nCH1 exact IEEE-754: 1 + 1 + ", 0), 0u);
    EXPECT_TRUE(t.exact);
    // The value comes from the whole formula: the cut shortens the texts, not the sum.
    EXPECT_EQ(t.exact_value, 201);
    EXPECT_EQ(t.explanation.size(), 191u);
}

TEST(ch1_formula_note, missing_fields_are_left_alone) {
    // Without a scratch text the note is the same as for an empty one, and the four output
    // pointers must not be written through.
    const ch1_formula_io io{nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(ch1_formula_note(io), "\nCH1: formula not machine-verifiable; answer carefully with the numbers given.");
}

}  // namespace
