// The clauses the formula solver makes of single items and worksheets.
#include "formula-clauses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One letter per clause: F formula, C correct check, X failed check, G given,
// S solved, E evaluated expression.
std::string kinds(const std::vector<audit_clause> & clauses) {
    std::string k;
    for (const audit_clause & c : clauses) {
        // The order decides the letter: a formula, given or solved clause is named before its
        // statement flag is looked at, and the check result is read only for what remains, a
        // statement.
        k += c.formula ? 'F' : c.given ? 'G' : c.solved ? 'S' : !c.statement ? 'E' : c.correct ? 'C' : 'X';
    }
    return k;
}

TEST(formula_build_clauses, single_items_table) {
    const struct {
        // Lead words and short labels are dropped before the sides are stored, so "Solve for x in
        // 2x+3=7" leaves "2x+3" and "7". A colon can stand for the equals sign, as in "12*3: 36".
        const char * prompt;
        const char * kinds;
        const char * left;
        const char * right;
        // The computed left side for a check, the first root for a solved equation, and 0 for a
        // formula. "2x(x+1) = 12" has roots -3 and 2, so it expects -3.
        double       last_value;
    } cases[] = {
        { "2+2=4", "C", "2+2", "4", 4 },
        { "2+2=5", "X", "2+2", "5", 4 },
        // only sides equal up to rounding are verified
        { "0.1 + 0.2 = 0.3", "C", "0.1 + 0.2", "0.3", 0.30000000000000004 },
        { "2*5 = 10.01", "X", "2*5", "10.01", 10 },
        { "200*5 = 1001", "X", "200*5", "1001", 1000 },
        { "0.001*2 = 0.005", "X", "0.001*2", "0.005", 0.002 },
        { "3*4 = 12 kg", "C", "3*4", "12 kg", 12 },
        { "total = 2+3 = 5", "C", "2+3", "5", 5 },
        { "12*3: 36", "C", "12*3", "36", 36 },
        { "Solve for x in 2x+3=7", "S", "2x+3", "7", 2 },
        { "solve 2x=8", "S", "2x", "8", 4 },
        { "x^2 - 5x + 6 = 0", "S", "x^2 - 5x + 6", "0", 2 },
        { "2x(x+1) = 12", "S", "2x(x+1)", "12", -3 },
        { "PV = nRT", "F", "PV", "nRT", 0 },
        { "Formula: F = ma", "F", "F", "ma", 0 },
        { "C1V1 = C2V2", "F", "C1V1", "C2V2", 0 },
        { "x < y", "", "", "", 0 },
        { "2+3 = 5 = 5", "", "", "", 0 },
        { "a = b = c = d", "", "", "", 0 },
        { "subtotal 1 = 2+3 = 5", "C", "2+3", "5", 5 },
        { "subtotal 12 = 2+3 = 5", "", "", "", 0 },   // a label is at most 10 bytes
        { "100 = 101", "", "", "", 0 },
        { "What is 2+2=4", "", "", "", 0 },
        { "How does PV = nRT work", "", "", "", 0 },
        { "2+3", "", "", "", 0 },
        { "2+3 =", "", "", "", 0 },
        { "x^2 = -1", "", "", "", 0 },        // no real root and no formula
        { "2x = x + x", "", "", "", 0 },       // an identity is never solved
        { "0/0 = x", "", "", "", 0 },
        { "1e308*10 = 5", "", "", "", 0 },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const std::vector<audit_clause> clauses = formula_build_clauses(c.prompt);
        EXPECT_EQ(kinds(clauses), c.kinds);
        // A refused prompt gives no clauses, and calling back() on an empty vector is undefined,
        // so such rows end after the kinds are compared.
        if (clauses.empty()) {
            continue;
        }
        EXPECT_EQ(clauses.back().left, c.left);
        EXPECT_EQ(clauses.back().right, c.right);
        // Exact comparison, which is why the sum of 0.1 and 0.2 is written out as
        // 0.30000000000000004 in the table.
        EXPECT_EQ(clauses.back().left_value, c.last_value);
    }
    const std::vector<audit_clause> gas = formula_build_clauses("PV = nRT");
    ASSERT_EQ(gas.size(), 1u);
    EXPECT_EQ(gas[0].match.name, "Ideal Gas Law");
    EXPECT_EQ(gas[0].match.rotor_step, 2u);
    const std::vector<audit_clause> dilution = formula_build_clauses("C1V1 = C2V2");
    ASSERT_EQ(dilution.size(), 1u);
    EXPECT_EQ(dilution[0].match.name, "Molarity & Solution Dilution Law");
    const std::vector<audit_clause> quadratic = formula_build_clauses("x^2 = 2");
    ASSERT_EQ(quadratic.size(), 1u);
    // Both roots are kept, the smaller first; that order decides which one the table above sees as
    // the clause's value.
    EXPECT_EQ(quadratic[0].roots, (std::vector<double>{ -1.4142135623730951, 1.4142135623730951 }));
}

TEST(formula_build_clauses, worksheets_table) {
    const struct {
        // Expressions count here although "2+3" alone gives nothing: two lines of them make the
        // worksheet "EE".
        const char * prompt;
        const char * kinds;
        double       last_value;
        // Relative to the expected value; 0 asks for an exact match.
        double       tolerance;
    } cases[] = {
        { "2+3\n4*5", "EE", 20, 0 },
        { "2+2=4\n3*3=10", "CX", 9, 0 },
        { "m = 2\nh = 10\nU = mgh", "GGS", 196.133, 1e-12 },
        { "p = 101325\nv = 0.0224\nn = 1\nPV = nRT", "GGGS", 272.9797587984021, 1e-12 },
        { "x = 3\n2x + 1 = y", "GS", 7, 1e-12 },
        { "x = 3, y = 4", "", 0, 0 },              // givens without a formula are no answer
        { "x = 3\n2x + 1 = 7", "", 0, 0 },
        // distinct subscripted names are not merged into one variable
        { "tc = 300, th = 500, eta = 1 - tc/th", "FFF", 0, 0 },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const std::vector<audit_clause> clauses = formula_build_clauses(c.prompt);
        EXPECT_EQ(kinds(clauses), c.kinds);
        if (!clauses.empty()) {
            // For the gas law row the allowed error is 1e-12 * 272.98, about 2.7e-10. An expected
            // value of 0 leaves no room at all, whatever the tolerance.
            EXPECT_NEAR(clauses.back().left_value, c.last_value, c.tolerance * std::fabs(c.last_value));
        }
    }
    // Twelve givens at most: a 13th (m) stays free, so U = mgh is not solved.
    // ("l" is left out: a lone l reads as the digit 1.)
    std::string twelve;
    // Each line is exactly six bytes, which the substr(6) below relies on to drop the first given.
    // The letters m and u are left out so that U = mgh has two unknowns.
    for (char c : std::string("abcdefghijkn")) {
        twelve += std::string(1, c) + " = 1\n";
    }
    EXPECT_EQ(kinds(formula_build_clauses(twelve + "U = mgh")), "GGGGGGGGGGGGF");
    // The 13th given is still listed as a clause, but its value is not put into the formula, which
    // therefore stays unsolved.
    EXPECT_EQ(kinds(formula_build_clauses(twelve + "m = 2\nU = mgh")), "GGGGGGGGGGGGGF");
    // With m first and the unneeded a dropped, there are again twelve givens, m, g and h all among
    // them, so only u is unknown.
    EXPECT_EQ(kinds(formula_build_clauses("m = 2\n" + twelve.substr(6) + "U = mgh")), "GGGGGGGGGGGGS");
    const std::vector<audit_clause> energy = formula_build_clauses("m = 2\nh = 10\nU = mgh");
    ASSERT_EQ(energy.size(), 3u);
    EXPECT_EQ(energy[0].letter, 'm');
    // The typed capital U is stored in lower case.
    EXPECT_EQ(energy[2].letter, 'u');
}

TEST(formula_build_clauses, bad_input_stays_bounded) {
    std::string givens;
    for (char c = 'a'; c <= 'n'; ++c) {
        givens += std::string(1, c) + " = 1\n";
    }
    givens += "z = ab";
    // In the last input, squaring the coefficient 1e200 would give 1e400, beyond the range of a
    // double, so a careless discriminant would become infinite.
    const std::string inputs[] = {
        givens,                                        // 13th and 14th givens
        std::string(10000, '='),
        std::string(300, '(') + "2 = 2" + std::string(300, ')'),
        "x = 1\xE2\x88",
        "1e200*x^2 + 1e200*x = 1e300",
    };
    for (const std::string & text : inputs) {
        SCOPED_TRACE(text.substr(0, 40));
        // An input that yields no clauses passes as well: the test asks only that whatever comes
        // back is finite, not that these texts are accepted.
        for (const audit_clause & c : formula_build_clauses(text)) {
            EXPECT_TRUE(std::isfinite(c.left_value));
            for (double r : c.roots) {
                EXPECT_TRUE(std::isfinite(r));
            }
        }
    }
}

} // namespace
