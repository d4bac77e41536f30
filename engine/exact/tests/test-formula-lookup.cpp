// Recognising typed and camera-read formulas, the symbolic result for other
// equations, and the two name rewrites.
#include "formula-lookup.h"
#include "tables/formula-base.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(formula_lookup, base_rows_table) {
    const struct {
        const char * text;
        int          row;
    } cases[] = {
        { "PV = nRT", 1 },
        { "P·V = n·R·T", 1 },
        { "pvnrt", 1 },
        { "nrt", 1 },
        { "E = mc²", 19 },
        { "e=mc2", 19 },          // through the exponent fix
        { "ΔU = Q − W", 2 },
        { "delta U = Q - W", 2 },
        { "V = I*R", 20 },
        { "R = V/I", 21 },
        { "a2+b2=c2", 26 },       // through its alias
        { "η = 1 − T_C / T_H", 3 },
        { "KE = 1/2 m v^2", 23 },
        { "λ = h/p", 58 },
        // a base key is not rewritten by the exponent fixes ("=c2")
        { "C1V1 = C2V2", 50 },
        { "c1v1=c2v2", 50 },
        { "rs = 2GM/c2", 61 },
        { "2x = x", -1 },         // one letter: not a formula
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text);
        formula_match match;
        match.name = "untouched";
        const bool found = formula_lookup(c.text, match);
        if (c.row < 0) {
            EXPECT_FALSE(found);
            EXPECT_EQ(match.name, "untouched");
            continue;
        }
        ASSERT_TRUE(found);
        const formula_record & r = formula_base[c.row - 1];
        EXPECT_EQ(match.rotor_step, r.rotor_step);
        EXPECT_EQ(match.name, r.name);
        EXPECT_EQ(match.equation, r.equation);
        EXPECT_EQ(match.solved_forms, r.solved_forms);
        EXPECT_EQ(match.units, r.units);
    }
    formula_match ohm;
    ASSERT_TRUE(formula_lookup("R = V/I", ohm));
    EXPECT_EQ(ohm.name, "Ohm's Law");
    EXPECT_EQ(ohm.rotor_step, 5u);
    formula_match gas;
    ASSERT_TRUE(formula_lookup("PV = nRT", gas));
    EXPECT_EQ(gas.rotor_step, 2u);
    EXPECT_EQ(gas.equation, "P·V = n·R·T");
}

TEST(formula_lookup, symbolic_results_table) {
    const struct {
        const char * text;
        const char * equation;
        const char * solved_forms;
        const char * units;
    } cases[] = {
        { "z = x + y", "z = x + y", "Z = x + y  |  x = Z − (y)  |  y = Z − (x)",
          "3 Symbolic Variables Detected (x, y, z) — Add `var = value` to solve numerically!" },
        { "  y = ab\t", "y = ab", "Y = a · b  |  a = Y / b  |  b = Y / a",
          "3 Symbolic Variables Detected (a, b, y) — Add `var = value` to solve numerically!" },
        { "Q = a - b", "Q = a - b", "Q = a − b  |  a = Q + (b)  |  b = (a) − Q",
          "3 Symbolic Variables Detected (a, b, q) — Add `var = value` to solve numerically!" },
        // a leading minus is no sign of the rule; the one behind it is
        { "k = -a-b", "k = -a-b", "K = -a − b  |  -a = K + (b)  |  b = (-a) − K",
          "3 Symbolic Variables Detected (a, b, k) — Add `var = value` to solve numerically!" },
        { "w = a/b", "w = a/b", "W = a / b  |  a = W · (b)  |  b = (a) / W",
          "3 Symbolic Variables Detected (a, b, w) — Add `var = value` to solve numerically!" },
        // a left side of two letters takes the general form; sin is no letter
        { "xy = sin(z)", "xy = sin(z)", "xy = sinz  |  (xy) − (sinz) = 0",
          "3 Symbolic Variables Detected (x, y, z) — Add `var = value` to solve numerically!" },
        { "y = 3x", "y = 3x", "y = 3x  |  (y) − (3x) = 0",
          "2 Symbolic Variables Detected (x, y) — Add `var = value` to solve numerically!" },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text);
        formula_match match;
        ASSERT_TRUE(formula_lookup(c.text, match));
        EXPECT_EQ(match.rotor_step, 60u);
        EXPECT_EQ(match.name, "Symbolic Algebraic / Scientific Formula");
        EXPECT_EQ(match.equation, c.equation);
        EXPECT_EQ(match.solved_forms, c.solved_forms);
        EXPECT_EQ(match.units, c.units);
    }
}

TEST(formula_lookup, refusals_and_boundaries) {
    // 48 bytes give a symbolic result, 49 do not.
    std::string at_limit = "a = b + c";
    at_limit += std::string(48 - at_limit.size(), ' ');
    const std::string over_limit = at_limit + " ";
    // Three runs of four letters go on to the base scan; four stop at once.
    const struct {
        std::string text;
        bool        found;
    } cases[] = {
        { "x = 5", false },
        { "x == y", false },
        { "=xy", false },
        { "xy =", false },
        { "force = 5 * k", false },      // one word of four letters stops the symbolic result
        { "no equals sign at all", false },
        { at_limit, true },
        { over_limit, false },
        { "p1 + 0.5 rhov1^2 + rhogh1 = p2 + 0.5 rhov2^2 + rho g h2", true },   // three runs
        { "p1 + 0.5 rhov1^2 + rhogh1 = p2 + 0.5 rhov2^2 + rhogh2", false },    // four runs
        { "quick brown jumps over = 3", false },
        { std::string(10000, '='), false },
        { "x = y\xE2\x88", true },        // a cut UTF-8 sequence is bytes like any other
        { std::string(5000, '(') + "x=y" + std::string(5000, ')'), false },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        formula_match match;
        EXPECT_EQ(formula_lookup(c.text, match), c.found);
    }
}

// A long symbolic equation is cut to the match's text sizes.
TEST(formula_lookup, symbolic_texts_are_cut) {
    const std::string text = "a = b + " + std::string(38, '2');
    ASSERT_EQ(text.size(), 46u);
    formula_match match;
    ASSERT_TRUE(formula_lookup(text, match));
    EXPECT_EQ(match.equation, text);
    EXPECT_LE(match.solved_forms.size(), 255u);
    EXPECT_LE(match.units.size(), 159u);
}

TEST(formula_lookup, a_match_keeps_its_own_texts) {
    formula_match first, second;
    ASSERT_TRUE(formula_lookup("z = x + y", first));
    ASSERT_TRUE(formula_lookup("q = a / b", second));
    EXPECT_EQ(first.equation, "z = x + y");
    EXPECT_EQ(first.solved_forms, "Z = x + y  |  x = Z − (y)  |  y = Z − (x)");
    EXPECT_EQ(second.equation, "q = a / b");
}

TEST(collapse_variable_names, rewrites_table) {
    const struct {
        const char * text;
        const char * context;
        const char * collapsed;
    } cases[] = {
        { "t_h = 500", "", "t = 500" },
        { "du = q - w", "", "u = q - w" },
        { "w_net/q_in", "", "w/q" },
        { "th2 + path", "", "th2 + path" },    // digits, letters and "_" block a name
        { "t_h_x", "", "t_h_x" },
        // two names of one letter stay two variables
        { "t_h - t_c", "", "t_h - t_c" },
        { "eta = 1 - tc/th", "", "n = 1 - tc/th" },
        { "tc", "tc = 300, th = 500, eta = 1 - tc/th", "tc" },
        // collapsing onto a letter already in use would merge it
        { "p1 * v = p", "", "p1 * v = p" },
        { "eta = n + 1", "", "eta = n + 1" },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        collapse_variable_names(text, c.context);
        EXPECT_EQ(text, c.collapsed);
    }
}

TEST(expand_implicit_products, rewrites_table) {
    const struct {
        const char * text;
        const char * expanded;
    } cases[] = {
        { "2nrt", "2n*r*t" },
        { "nrts", "nrts" },
        { "2mgh_1", "2m*g*h_1" },      // digits and "_" may touch a product
        { "du = mcdt", "u = m*c*t" },
        { "pv = nrt", "p*v = n*r*t" },
        { "e = mc^2", "e = m*c^2" },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.text);
        const std::string original = c.text;
        EXPECT_EQ(expand_implicit_products(original), c.expanded);
        EXPECT_EQ(original, c.text);
    }
}

} // namespace
