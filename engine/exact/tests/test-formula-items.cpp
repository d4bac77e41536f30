// Cutting a worksheet prompt into items and substituting given values.
#include "formula-items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(formula_split_items, items_table) {
    const struct {
        const char *             prompt;
        std::vector<std::string> items;
    } cases[] = {
        { "x = 3, y = 4", { "x = 3", "y = 4" } },
        { "a = 1; b = 2,c=3", { "a = 1", "b = 2", "c=3" } },
        { "2 = x, 5", { "2 = x, 5" } },            // one clause has no equals sign
        { "f(1,2) = 3", { "f(1,2) = 3" } },        // the comma is inside parentheses
        { "y = f(a=1, b=2)", { "y = f(a=1, b=2)" } },  // would give two equations if cut
        { "f(1,2 = 3, x = 1", { "f(1,2 = 3, x = 1" } },  // an unclosed bracket hides every comma
        { "x = 1,", { "x = 1," } },                // one piece is no cut
        { "m = 2\r\n\n  h = 10 \nU = mgh", { "m = 2", "h = 10", "U = mgh" } },
        { "2+3\n4*5", { "2+3", "4*5" } },
        { "a, b, c", { "a, b, c" } },              // no equals sign: not cut
        { " \n\t\n", {} },
        { "", {} },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(formula_split_items(c.prompt), c.items);
    }
}

TEST(substitute_known_values, substitution_table) {
    const std::vector<known_value> pairs = { { 'x', 3 }, { 'g', 9.80665 }, { 'x', 99 }, { 'r', 8.314462618 } };
    const struct {
        const char * text;
        const char * substituted;
    } cases[] = {
        { "2x+1", "2(3)+1" },
        { "x2", "(3)2" },
        { "max", "max" },
        { "m*g*h", "m*(9.80665)*h" },
        { "p*v = n*r*t", "p*v = n*(8.314462618)*t" },
        { "X + x", "X + (3)" },      // capitals are not variables here
        { "xx", "xx" },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(substitute_known_values(c.text, pairs), c.substituted);
    }
}

} // namespace
