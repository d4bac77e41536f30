// The arithmetic parser, the formula evaluator and the unknown finder: whole
// texts, variables, bad input and the cleaning of free text.
#include "expression-evaluator.h"
#include "expression-parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// One row drives four parses: the plain and the checked entry point, each on the double parser and
// on the exact parser. A row with checked true has parses true as well, since the checked parse
// asks for the same whole text plus an operation.
struct parse_case {
    const char * text;
    bool         parses;   // parse_plain
    // Error rows carry a 0 here that is not compared with anything.
    double       value;    // with parses
    // False for a bare number or constant, even signed or in parentheses: "-5", "(5)" and "pi"
    // parse but hold no operation. A factorial, a percent sign, a function call and an implied
    // product such as "2pi" do count.
    bool         checked;  // parse_checked
};

// The rows fix the precedence. A sign binds tighter than a power, so "-2^2" is (-2)^2 = 4, and
// powers group from the right, so "2^3^2" is 2^9 = 512. A % with an operand after it is a
// remainder ("10 % (4)" is 2), otherwise a percentage, and "2 + 50%" adds 0.5, not half of 2.
TEST(expr_parser, whole_texts) {
    const parse_case cases[] = {
        { "2 + 3 * 4", true, 14, true },
        { "2^3^2", true, 512, true },
        { "2^-1", true, 0.5, true },
        { "-2^2", true, 4, true },
        { "--3", true, 3, false },
        { "2(3+4)", true, 14, true },
        { "(2)(3)", true, 6, true },
        { "(2)3", true, 6, true },
        { "2pi", true, 6.283185307179586, true },
        { "sqrt 16", true, 4, true },
        { "sqrt 4^2", true, 4, true },
        { "log(1000)", true, 3, true },
        { "log10(1000)", true, 3, true },
        { "log2(8)", true, 3, true },
        { "ln(e)", true, 1, true },
        { "10 % 3", true, 1, true },
        { "10 % (4)", true, 2, true },
        { "-7 % 3", true, -1, true },
        { "50%", true, 0.5, true },
        { "200 * 50%", true, 100, true },
        { "50% * 200", true, 100, true },
        { "2 + 50%", true, 2.5, true },
        { "5!", true, 120, true },
        { "3!!", true, 720, true },
        { "0!", true, 1, true },
        { "cbrt(-8)", true, -2, true },
        { "abs(-3) + exp(0)", true, 4, true },
        { "\t1\r\n+ 2 ", true, 3, true },
        { "0x10 + 1", true, 17, true },   // strtod reads hex floats
        { "1e3 + 1", true, 1001, true },
        { "42", true, 42, false },
        { "-5", true, -5, false },
        { "(5)", true, 5, false },
        { "pi", true, 3.141592653589793, false },
        { "e", true, 2.718281828459045, false },
        // errors
        { "171!", false, 0, false },
        { "(-1)!", false, 0, false },
        { "2.5!", false, 0, false },
        { "1/0", false, 0, false },
        { "1/1e-16", false, 0, false },
        { "5 % 0", false, 0, false },
        { "sqrt(-4)", false, 0, false },
        { "asin(2)", false, 0, false },
        { "acos(-1.5)", false, 0, false },
        { "log(0)", false, 0, false },
        { "ln(-1)", false, 0, false },
        { "exp(1000)", false, 0, false },
        { "(-8)^0.5", false, 0, false },
        // text left over, or no operand where one is due
        { "3 4", false, 0, false },
        { "2e", false, 0, false },
        { "4!=5", false, 0, false },
        { "(2+3", false, 0, false },
        { "sqrt(4", false, 0, false },
        { "2 *", false, 0, false },
        { "", false, 0, false },
        { "   ", false, 0, false },
        { "Sin(0)", false, 0, false },  // names are lower case only
        { "xy", false, 0, false },
        // strtod would read these as numbers; here they are not
        { "inf", false, 0, false },
        { "1/inf", false, 0, false },
        { "nan", false, 0, false },
        // an overflowing literal is no number: 1/1e999999 is not an exact 0
        { "1/1e999999", false, 0, false },
        { "0 * 1e999", false, 0, false },
        { "1/(10^400)", false, 0, false },
    };
    for (const parse_case & c : cases) {
        SCOPED_TRACE(c.text);
        // The start value -99 is the result of no row, so a value that was not written shows up in
        // the comparisons below.
        double plain = -99;
        // Parsing moves the parser's cursor, so each parse gets a fresh parser. The 0 stands for
        // no variable letter; with it "xy" is an error.
        EXPECT_EQ(expr_parser(c.text, 0, 0.0).parse_plain(plain), c.parses);
        double checked = -99;
        EXPECT_EQ(expr_parser(c.text, 0, 0.0).parse_checked(checked), c.checked);
        if (c.parses) {
            // This comparison allows 4 units in the last place, as results of functions such as
            // log and cbrt may differ in their last bits.
            EXPECT_DOUBLE_EQ(plain, c.value);
            // the checked parse writes the value even without an operator
            EXPECT_DOUBLE_EQ(checked, c.value);
        } else {
            // A failed parse leaves the caller's variable as it was, so -99 must still be there.
            EXPECT_EQ(checked, -99);
        }
        // the exact parser reads the same grammar to the same values
        exact_number exact;
        EXPECT_EQ(exact_expr_parser(c.text, 0, 0.0).parse_plain(exact), c.parses);
        EXPECT_EQ(exact_expr_parser(c.text, 0, 0.0).parse_checked(exact), c.checked);
        if (c.parses) {
            EXPECT_DOUBLE_EQ(exact.value(), c.value);
        }
    }
    // 170! is the largest factorial a double holds
    double v = 0;
    // 170! is about 7.257e306 and fits below the double's limit of about 1.798e308; 171! is about
    // 1.24e309 and is refused in the table above.
    EXPECT_TRUE(expr_parser("170!", 0, 0.0).parse_checked(v));
    EXPECT_TRUE(std::isfinite(v) && v > 7.25e306);
}

// What the exact parser knows of its result: the double is the value
// (exact), within a few units in its last place (rounded), or neither.
TEST(exact_expr_parser, exactness) {
    // Rows of constants add a term, as in "pi + 0", because the checked parse refuses a bare
    // constant.
    const struct {
        const char * text;
        exactness    claim;
        // The unknown rows hold a 0 that is not compared: for them the claim is that the double
        // cannot be relied on.
        double       value;
    } cases[] = {
        { "0.1 + 0.2", exactness::rounded, 0.3 },        // 3/10, rounded once
        { "0.1 * 3 - 0.3", exactness::exact, 0 },        // exactly 0, not 5.55e-17
        { "1/3", exactness::rounded, 1.0 / 3.0 },
        { "2^-3 + 1.5e3", exactness::exact, 1500.125 },
        { "-7 % 3", exactness::exact, -1 },
        { "20!", exactness::exact, 2432902008176640000.0 },  // held by the double
        { "23!", exactness::unknown, 0 },                    // not held: a rounded integer
        { "2^53 + 1", exactness::unknown, 0 },
        { "9007199254740993 - 1", exactness::unknown, 0 },   // the literal itself is not held
        { "9007199254740993 / 2", exactness::unknown, 0 },
        { "1e20 + 0", exactness::unknown, 0 },
        { "1e15 + 0.5", exactness::exact, 1000000000000000.5 },
        { "sqrt(2.25) + cbrt(-27)", exactness::exact, -1.5 },
        { "sqrt(2)", exactness::rounded, 1.4142135623730951 },
        { "sqrt(0.1 + 0.2)", exactness::rounded, 0.5477225575051661 },
        { "log10(0.001) + log2(1/8) + ln(1)", exactness::exact, -6 },
        { "exp(0) + sin(0) + cos(0) + atan(0) + abs(-2)", exactness::exact, 4 },
        { "sin(1)", exactness::rounded, 0.8414709848078965 },
        { "exp(1)", exactness::rounded, 2.718281828459045 },
        { "2^0.5", exactness::rounded, 1.4142135623730951 },
        { "pi + 0", exactness::rounded, 3.141592653589793 },
        { "3.141592653589793 * 2", exactness::rounded, 6.283185307179586 },  // more digits than a double keeps
        { "(0.1 + 0.2 - 0.3) * 1e20", exactness::exact, 0 },
        { "1 - sin(1)^2 - cos(1)^2", exactness::unknown, 0 },  // cancellation leaves only the error
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text);
        exact_number v;
        // A failed parse ends the test here, so no claim is judged on a number that was not
        // written.
        ASSERT_TRUE(exact_expr_parser(c.text, 0, 0.0).parse_checked(v));
        EXPECT_EQ(exactness_of(v), c.claim) << v.value() << " +- " << v.error();
        if (c.claim != exactness::unknown) {
            // Compared bit for bit, not within a few units: plain double addition makes 0.1 + 0.2
            // into 0.30000000000000004, while the exact parser must round 3/10 once and give 0.3.
            EXPECT_EQ(v.value(), c.value);
        }
    }
}

// With x = 3, "x^2 - 2x" is 9 - 6 = 3. A number may stand directly before the letter but not after
// it, so "2x" is a product and "x2" an error. A bare "x" passes the checked parse, unlike a bare
// "pi".
TEST(expr_parser, variable) {
    const struct {
        const char * text;
        bool         checked;
        double       value;
        bool         used;
    } cases[] = {
        { "2x+1", true, 7, true },
        { "x", true, 3, true },
        { "x^2 - 2x", true, 3, true },
        { "x(x+1)", true, 12, true },
        { "-x^2", true, 9, true },  // the sign binds tighter than ^
        { "xy", false, 0, false },
        { "x2", false, 0, false },
        { "2 * y", false, 0, false },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text);
        // The parser is kept in a variable because it is asked after the parse whether it met the
        // letter.
        expr_parser p(c.text, 'x', 3.0);
        double      v = 0;
        EXPECT_EQ(p.parse_checked(v), c.checked);
        if (c.checked) {
            EXPECT_DOUBLE_EQ(v, c.value);
            EXPECT_EQ(p.variable_used(), c.used);
        }
    }
    // the sum level on its own leaves the cursor after what it read
    expr_parser p("2x + 1 = 7", 'x', 3.0);
    // 2 * 3 + 1 = 7, and reading stops at the equals sign. A whole-text parse would refuse this
    // input; the sum level lets a caller read one side of an equation and go on from there.
    EXPECT_DOUBLE_EQ(p.parse_sum(), 7);
    // Text left over is no error at this level.
    EXPECT_TRUE(p.ok());
    // Skipping blanks first makes the check below independent of whether the sum took the space
    // before the equals sign.
    p.skip_blanks();
    EXPECT_EQ(std::string(p.cursor()), "= 7");
}

// Parentheses, minus signs and chained powers each nest one level deeper per repeat. Past a depth
// limit, which lies above 150 parentheses, the parse must return false instead of exhausting the
// stack.
TEST(expr_parser, deep_nesting_fails_instead_of_recursing) {
    const struct {
        std::string text;
        bool        parses;
    } cases[] = {
        { std::string(150, '(') + "1" + std::string(150, ')'), true },
        { std::string(10000, '(') + "1" + std::string(10000, ')'), false },
        { std::string(10000, '(') , false },
        { std::string(65536, '-') + "1", false },
        { std::string(65536, '+') + "1", true },  // a run of + signs is one loop, not nesting
        { [] { std::string s = "2"; for (int i = 0; i < 5000; ++i) s += "^1"; return s; }(), false },
        { "sqrt" + std::string(5000, ' ') + std::string(5000, '(') + "4", false },
    };
    for (const auto & c : cases) {
        double v = 0;
        // The message shows the first 40 characters, as some of these texts are tens of thousands
        // long.
        EXPECT_EQ(expr_parser(c.text.c_str(), 0, 0.0).parse_plain(v), c.parses) << c.text.substr(0, 40);
    }
    // a long flat expression is fine
    std::string sum = "1";
    // Additions at one level must not use up nesting depth, however many there are. The result, 1
    // + 30000 = 30001, is a small integer that a double holds, so it is compared exactly.
    for (int i = 0; i < 30000; ++i) {
        sum += "+1";
    }
    double v = 0;
    ASSERT_TRUE(expr_parser(sum.c_str(), 0, 0.0).parse_checked(v));
    EXPECT_EQ(v, 30001);
}

// Words around the arithmetic can go without harm, but a loss inside it changes the value: "50% *
// 200" would become 50 * 200 = 10000 instead of 100, and "10!/(8!*2!)" would become 10/16 instead
// of 45. The flag tells callers which of the two happened.
TEST(normalize_expression, keeps_arithmetic_and_six_words) {
    const struct {
        const char * text;
        const char * out;
        bool         faithful;
    } cases[] = {
        { "The total is 12 * 7", "12 * 7", true },
        { "12 * 7 apples.", "12 * 7", true },
        { "* 2 + 3 -", "2 + 3", true },
        { "sqrt(16) + pi", "sqrt(16) + pi", true },
        { "log10(100) / ln(1)", "log10(100) / ln(1)", true },
        { "$12 * 7?", "12 * 7", true },
        // what the cleaned form loses, it would also misstate
        { "2 * sin(30)", "2 * (30)", false },
        { "sin (30) * 2", "(30) * 2", false },
        { "2e3 * 4", "2 * 4", false },
        { "10!/(8!*2!)", "10/(8*2)", false },
        { "50% * 200", "50 * 200", false },
        { "2 * y + 1", "2 *  + 1", false },
        { "5km * 2", "5 * 2", false },
        { "3\xC2\xB2 + 4", "3 + 4", false },
        { "12 apples * 7", "12  * 7", false },
    };
    for (const auto & c : cases) {
        // Starts as the opposite of the expected flag, so the call has to write it for the check
        // to pass.
        bool faithful = !c.faithful;
        EXPECT_EQ(normalize_expression(c.text, faithful), c.out) << c.text;
        EXPECT_EQ(faithful, c.faithful) << c.text;
        // The form without the flag must return the same text, and gives its caller no sign of a
        // loss.
        EXPECT_EQ(normalize_expression(c.text), c.out) << c.text;
    }
}

// The first line is split at its equals signs, and the last piece with an operation gives the
// result. In "3 x 4 = 12" the piece "12" has none, so "3 * 4" stands; in "12 * 7 = 2 * 42" the
// second piece replaces the first.
TEST(expr_evaluate, first_line_pieces) {
    const struct {
        const char * text;
        bool         found;
        // The rewritten text, not the input: thousands commas are gone, the times, divide, minus
        // and pi signs are replaced, and the spacing around operators is kept, so "3x4" gives
        // "3*4".
        const char * expression;
        double       value;
    } cases[] = {
        { "3 x 4 = 12", true, "3 * 4", 12 },
        { "3x4", true, "3*4", 12 },
        { "1,000,000 / 4", true, "1000000 / 4", 250000 },
        { "Total = 1,250 \xC3\x97 4 = 5000", true, "1250 * 4", 5000 },
        { "10 \xC3\xB7 4 \xE2\x88\x92 1", true, "10 / 4 - 1", 1.5 },
        { "2\xCF\x80", true, "2pi", 6.283185307179586 },
        { "12 * 7", true, "12 * 7", 84 },
        { "12 * 7 = 2 * 42", true, "2 * 42", 84 },  // a later piece wins
        { "7\n2 * 3", false, "", 0 },               // only the first line counts
        { "5 + 5\r\nmore", true, "5 + 5", 10 },
        { "no numbers here", false, "", 0 },
        { "1/0", false, "", 0 },
        // the normaliser would drop something that changes the value: no claim
        { "2 * sin(30)", false, "", 0 },
        { "2e3 * 4", false, "", 0 },
        { "10!/(8!*2!)", false, "", 0 },
        { "2 * sin(30) = 1", false, "", 0 },
    };
    for (const auto & c : cases) {
        std::string expression;
        double      value = 0;
        EXPECT_EQ(expr_evaluate(c.text, expression, value), c.found) << c.text;
        // Without a find, neither output is examined.
        if (c.found) {
            EXPECT_EQ(expression, c.expression) << c.text;
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

// Both sides count together, so "x" = "y" has two unknowns and gives none. Repeats of one letter
// are one unknown, capitals are not taken, and the letters of e, pi and function names are
// skipped: "e * x" leaves x.
TEST(find_single_unknown, one_free_letter) {
    const struct {
        const char * left;
        const char * right;
        // 0 means there is no single unknown, whether no letter was found or more than one.
        char         unknown;
    } cases[] = {
        { "2 * x + 3", "11", 'x' },
        { "a * b", "4", 0 },
        { "e * x", "5", 'x' },
        { "sqrt(y)", "3", 'y' },
        { "2x + x2", "9", 'x' },
        { "pi * r^2", "10", 'r' },
        { "log10(t)", "2", 't' },
        { "X + 1", "2", 0 },
        { "3 + 4", "7", 0 },
        { "x", "y", 0 },
        { "", "", 0 },
    };
    for (const auto & c : cases) {
        EXPECT_EQ(find_single_unknown(c.left, c.right), c.unknown) << c.left << " = " << c.right;
    }
}

} // namespace
