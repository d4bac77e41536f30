// The math line normaliser: typed and camera-read equation sides made
// readable for the parser.
#include "expression-parser.h"
#include "math-line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(normalize_math_line, table) {
    const struct {
        const char * in;
        const char * out;
    } cases[] = {
        { "3x4 = 12?", "3*4 = 12" },
        { "Problem 12: x+1=2", "x+1=2" },
        { "Problem twelve: 4+4", "problem twelve: 4+4" },
        { "Step 3:  2+2", "2+2" },
        { "1) 2(3+4)", "2*(3+4)" },
        { "3. 7-1", "7-1" },
        { "3.5+1", "3.5+1" },
        { "(2)3", "(2)*3" },
        { "(1)(2)", "(1)*(2)" },
        { "log10(100)", "log10(100)" },
        { "log2(8)", "log2(8)" },
        { "2 (3)", "2 *(3)" },
        { "2\xCF\x80", "2*3.141592653589793" },
        { "\xCF\x84 + \xCF\x86", "6.283185307179586 + 1.618033988749895" },
        { "3\xE2\x88\x9A(16)", "3*sqrt(16)" },
        { "1,250 \xC3\x97 4", "1250 * 4" },
        { "1, 250", "1, 250" },
        { "$12.50 + $3", "12.50 + 3" },
        { "[2+3]\xC2\xB7" "4", "(2+3)*4" },
        { "{2}\xE2\x8B\x85" "3 \xE2\x80\xA2 4 \xE2\x9C\x95 5 \xE2\x9C\x96 6", "(2)*3 * 4 * 5 * 6" },
        { "a\xC2\xB2 + b\xC2\xB3", "a^2 + b^3" },
        { "10 \xE2\x88\x92 3 \xE2\x80\x93 2 \xE2\x80\x94 1", "10 - 3 - 2 - 1" },
        { "6 \xC3\xB7 2", "6 / 2" },
        { "1o0", "100" },
        { "o.5", "0.5" },
        { "2o", "20" },
        { "cos", "cos" },
        { "1s5", "155" },
        { "5s", "5s" },
        { "|0", "10" },
        { "l + 1", "1 + 1" },
        { "ln(2)", "ln(2)" },
        { "2x+1", "2x+1" },
        { "3 x 4", "3 * 4" },
        { "2x(x+1)", "2*(x+1)" },
        { "  ? ?? ", "" },
        { "", "" },
        // a sequence cut at the end goes through byte by byte
        { "2\xE2\x88", "2\xE2\x88" },
        { "2\xCF", "2\xCF" },
    };
    for (const auto & c : cases) {
        EXPECT_EQ(normalize_math_line(c.in), c.out) << c.in;
    }
}

// With x as the unknown, "2x(x+1)" keeps its variable and its roots.
TEST(normalize_math_line, x_before_a_parenthesis_stays_the_unknown) {
    EXPECT_EQ(normalize_math_line("2x(x+1)", 'x'), "2x(x+1)");
    EXPECT_EQ(normalize_math_line("3 x 4", 'x'), "3 * 4");
    double v = 0;
    ASSERT_TRUE(expr_parser(normalize_math_line("2x(x+1)", 'x').c_str(), 'x', 2.0).parse_checked(v));
    EXPECT_EQ(v, 12);
}

TEST(normalize_math_line, constants_grow_the_text) {
    std::string many;
    for (int i = 0; i < 1000; ++i) {
        many += "\xCF\x80";
    }
    const std::string out = normalize_math_line(many);
    // each constant after the first is joined by "*": 17 bytes, then 18 each
    EXPECT_EQ(out.size(), 17u + 999u * 18u);
}

} // namespace
