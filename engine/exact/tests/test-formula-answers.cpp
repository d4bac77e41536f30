// The formula solver's replies, in full: check, error, solver, formula block
// and audit.
#include "formula-answers.h"

#include "text-format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Any rotor with a fixed angle and signature per step does; this one makes
// every step's stamp different.
formula_rotor_stamp test_rotor(uint32_t step) {
    // Step 2 gives 50° and step 33 gives 825 - 720 = 105°. Angles repeat after 72 steps, but the
    // multiplier is odd, so the wrapping 32-bit signatures stay distinct. Adding 1 keeps step 0
    // from having a zero signature.
    return { (step * 25) % 360, 0x9E3779B9u * (step + 1) };
}

// Runs the clause builder and the reply writer together, so a failure here can come from either.
// Passing the rotor in lets the tests predict the stamp.
formula_answer answer(const char * prompt) {
    return formula_answer_for(formula_build_clauses(prompt), test_rotor);
}

TEST(formula_answer_for, single_statement_replies) {
    const struct {
        const char * prompt;
        // Gives the left side with its computed value even when the typed one was wrong: "2+2=5"
        // is explained as "2+2 = 4".
        const char * explanation;
        // The offset is the typed value minus the computed one: 11.5 - 12 gives `-0.5`, and 5 - 4
        // gives `+1`.
        const char * reply;
        bool         negation;
        // The computed left side, not the typed right one; for an equation with two roots, the
        // first, here 2 of 2 and 3.
        double       exact;
    } cases[] = {
        { "2+2=4", "2+2 = 4 (VERIFIED EXACT)",
          "✅ **MATH CHECK — VERIFIED EXACT:**\n`2+2 = 4` checks out (**Left side = `4`** | **Right side = `4`**, Δ = 0).",
          false, 4 },
        { "2+2=5", "2+2 = 4 (MISMATCH DETECTED)",
          "❌ **MATH CHECK — ERROR DETECTED:**\n`2+2 = 5` is incorrect — the left side evaluates to **`4`**, not **`5`** "
          "(off by **`+1`**).\n• **Correct equation:** **`2+2 = 4`**",
          true, 4 },
        // an unequal pair is never verified, and its true difference is shown
        { "200*5 = 1001", "200*5 = 1000 (MISMATCH DETECTED)",
          "❌ **MATH CHECK — ERROR DETECTED:**\n`200*5 = 1001` is incorrect — the left side evaluates to **`1000`**, not "
          "**`1001`** (off by **`+1`**).\n• **Correct equation:** **`200*5 = 1000`**",
          true, 1000 },
        { "3*4 = 11.5", "3*4 = 12 (MISMATCH DETECTED)",
          "❌ **MATH CHECK — ERROR DETECTED:**\n`3*4 = 11.5` is incorrect — the left side evaluates to **`12`**, not "
          "**`11.5`** (off by **`-0.5`**).\n• **Correct equation:** **`3*4 = 12`**",
          true, 12 },
        { "x^2 - 5x + 6 = 0", "x^2 - 5x + 6 = 0 -> x = 2, x = 3",
          "✅ **ALGEBRA & EQUATION SOLVER (CH1 Exact):**\n`x^2 - 5x + 6 = 0` → **`x = 2, x = 3`**", false, 2 },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const formula_answer a = answer(c.prompt);
        EXPECT_EQ(a.explanation, c.explanation);
        EXPECT_EQ(a.reply, c.reply);
        EXPECT_EQ(a.negation, c.negation);
        // Compared without a tolerance, which works because these results are whole numbers that a
        // double holds exactly.
        EXPECT_EQ(a.exact_value, c.exact);
    }
}

TEST(formula_answer_for, formula_block_carries_the_rotor_stamp) {
    const formula_answer      a = answer("PV = nRT");
    // Step 2 is the gas law's own rotor step. Taking the stamp from the test rotor keeps the
    // expected angle and signature in line with it, while `k=2` in the text stays a literal.
    const formula_rotor_stamp stamp = test_rotor(2);
    EXPECT_EQ(a.explanation, "Ideal Gas Law: P·V = n·R·T");
    EXPECT_EQ(a.reply,
              "📐 **SYMBOLIC FORMULA & EQUATION GLYPH (`Ideal Gas Law` — Rotor Step `k=2` → `" +
                  std::to_string(stamp.angle) +
                  "°`):**\n• **Canonical Equation:** **`P·V = n·R·T`**\n"
                  "• **Solved Forms:** `P = nRT/V  |  V = nRT/P  |  T = PV/(nR)  |  n = PV/(RT)`\n"
                  "• **SI Units & Constants:** P [Pa], V [m³], n [mol], R = 8.31446 J/(mol·K), T [K]\n"
                  "`[RUZORO BIJECTIVE 72-STEP ROTOR • Bank #Z264D5 • Sig " +
                  ch1_format_cut(16, "0x%08X", static_cast<unsigned>(stamp.signature)) + " • 0.00s]`");
    // A recognised formula is neither right nor wrong and has no number, so the flag stays false
    // and the value 0.
    EXPECT_FALSE(a.negation);
    EXPECT_EQ(a.exact_value, 0);
}

TEST(formula_answer_for, audit_replies) {
    const formula_answer checks = answer("2+2=4\n3*3=10");
    EXPECT_EQ(checks.explanation, "Multi-line camera math & formula audit completed");
    EXPECT_EQ(checks.reply, "📋 **Multi-Equation & Formula Audit (2 clauses checked — 1 error found):**\n"
                            "• **Line 1 (✅ Exact):** `2+2 = 4` (**`4`**)\n"
                            "• **Line 2 (❌ Error):** `3*3 = 10` → evaluates to **`9`** (not `10`, Δ = `+1`)");
    EXPECT_TRUE(checks.negation);
    // The value comes from the last clause, and is the computed 9 rather than the typed 10.
    EXPECT_EQ(checks.exact_value, 9);

    // Both givens feed the third line, and g is filled in without being typed: 2 * 9.80665 * 10 =
    // 196.133. The solved letter is printed in lower case although the line is quoted as typed.
    const formula_answer worksheet = answer("m = 2\nh = 10\nU = mgh\n2+3");
    EXPECT_EQ(worksheet.reply, "📋 **Multi-Equation & Formula Audit (4 clauses checked — 0 errors):**\n"
                               "• **Line 1 (📌 Given):** `m = 2` (`m = 2`)\n"
                               "• **Line 2 (📌 Given):** `h = 10` (`h = 10`)\n"
                               "• **Line 3 (✅ Solved):** `U = mgh` → **`u = 196.133`**\n"
                               "• **Line 4:** `2+3` = **`5`**");
    EXPECT_FALSE(worksheet.negation);
    // The closing expression sets the value, not the solved u before it.
    EXPECT_EQ(worksheet.exact_value, 5);

    // The formula counts as one of the three clauses but not as an error, and its line carries the
    // angle for step 33, 105°.
    const formula_answer formulas = answer("F = ma\n2+2=5\n1+1=3");
    EXPECT_EQ(formulas.reply,
              "📋 **Multi-Equation & Formula Audit (3 clauses checked — 2 errors found):**\n"
              "• **Line 1 (📐 Newton's Second Law of Motion • Rotor `" + std::to_string(test_rotor(33).angle) +
                  "°`):** **`F = m·a`** → `F = ma  |  m = F/a  |  a = F/m`\n"
                  "• **Line 2 (❌ Error):** `2+2 = 5` → evaluates to **`4`** (not `5`, Δ = `+1`)\n"
                  "• **Line 3 (❌ Error):** `1+1 = 3` → evaluates to **`2`** (not `3`, Δ = `+1`)");
}

} // namespace
