// Real roots of one-letter equations: exact fits, the secant search, and
// equations it must not pretend to solve.
#include "root-finder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

TEST(ch1_solve_polynomial, roots_table) {
    const struct {
        const char *        left;
        const char *        right;
        std::vector<double> roots;
        double              tolerance;  // 0: exact doubles
    } cases[] = {
        { "2x+3", "7", { 2 }, 0 },
        { "x^2 - 5x + 6", "0", { 2, 3 }, 0 },
        { "x^2", "2", { -1.4142135623730951, 1.4142135623730951 }, 0 },
        { "x^3", "8", { 2 }, 1e-9 },
        { "sqrt(x)", "3", { 9 }, 1e-7 },
        { "1/x", "4", { 0.25 }, 1e-9 },
        { "x", "1e-12", { 0 }, 0 },          // below 1e-11 is exactly 0
        { "(x - 3)^2", "0", { 3 }, 1e-4 },   // a double root is one root
        { "x 2", "4", {}, 0 },               // does not parse as a whole
        { "x2 + 1", "3", {}, 0 },            // the letter followed by a digit is no variable
        { "x^2", "-1", {}, 0 },
        // an identity holds at every trial point: no root list
        { "2x", "x + x", {}, 0 },
        { "x - x", "0", {}, 0 },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(std::string(c.left) + " = " + c.right);
        std::vector<double> roots{ 42.0 };
        EXPECT_EQ(ch1_solve_polynomial(c.left, c.right, 'x', roots), !c.roots.empty());
        ASSERT_EQ(roots.size(), c.roots.size());
        for (size_t i = 0; i < roots.size(); ++i) {
            if (c.tolerance == 0) {
                EXPECT_EQ(roots[i], c.roots[i]);
            } else {
                EXPECT_NEAR(roots[i], c.roots[i], c.tolerance);
            }
        }
    }
}

TEST(ch1_solve_polynomial, candidates) {
    std::vector<double> roots;
    add_root_candidate("x^2", "4", 'x', roots, 2.0);
    add_root_candidate("x^2", "4", 'x', roots, 2.000001);  // within 1e-5 of the kept root
    add_root_candidate("x^2", "4", 'x', roots, 3.0);       // residual too large
    add_root_candidate("x^2", "4", 'x', roots, std::numeric_limits<double>::infinity());
    add_root_candidate("x^2", "4", 'x', roots, -2.0);
    EXPECT_EQ(roots, (std::vector<double>{ 2.0, -2.0 }));

    double r = 0, s = 0;
    EXPECT_TRUE(equation_residual("x^2", "4", 'x', 3.0, r, s));
    EXPECT_EQ(r, 5);
    EXPECT_EQ(s, 9);
    EXPECT_FALSE(equation_residual("3", "4", 'x', 3.0, r, s));   // no side reads the letter
    EXPECT_FALSE(equation_residual("", "x", 'x', 3.0, r, s));
    EXPECT_FALSE(equation_residual("1/(x-3)", "x", 'x', 3.0, r, s));
}

} // namespace
