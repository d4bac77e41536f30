// Formula, check and equation prompts through the whole router: the formula
// stage's values, flags and reply blocks, and the route they get.
#include "ch1-router.h"
#include "formula-rotor.h"
#include "hidden-texts.h"
#include "text-format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs four prompts, one for each reply form (a true check, a false check, a quadratic and a named
// formula), and compares each routed result with its row. Explanation and reply are compared in
// full, so a changed space or bold mark fails the test. The route checks need no column, since all
// four rows must end in the same direct mode and tag.
TEST(ch1_formula_stage, prompts_through_the_router) {
    // The last row builds its reply from this stamp's angle and signature; index 2 has to agree
    // with the k=2 typed in that text.
    const formula_rotor_stamp gas = formula_rotor_bank_stamp(2);
    const struct {
        const char * prompt;
        // A false check still yields the left side: 2+2=5 expects 4. The quadratic yields 2, the
        // first root listed, and the symbolic law 0.
        double       exact;
        bool         negation;
        std::string  explanation;
        std::string  reply;
    } cases[] = {
        { "2+2=4", 4, false, "2+2 = 4 (VERIFIED EXACT)",
          "✅ **MATH CHECK — VERIFIED EXACT:**\n`2+2 = 4` checks out (**Left side = `4`** | **Right side = `4`**, Δ = 0)." },
        { "2+2=5", 4, true, "2+2 = 4 (MISMATCH DETECTED)",
          "❌ **MATH CHECK — ERROR DETECTED:**\n`2+2 = 5` is incorrect — the left side evaluates to **`4`**, not "
          "**`5`** (off by **`+1`**).\n• **Correct equation:** **`2+2 = 4`**" },
        { "x^2 - 5x + 6 = 0", 2, false, "x^2 - 5x + 6 = 0 -> x = 2, x = 3",
          "✅ **ALGEBRA & EQUATION SOLVER (CH1 Exact):**\n`x^2 - 5x + 6 = 0` → **`x = 2, x = 3`**" },
        { "PV = nRT", 0, false, "Ideal Gas Law: P·V = n·R·T",
          "📐 **SYMBOLIC FORMULA & EQUATION GLYPH (`Ideal Gas Law` — Rotor Step `k=2` → `" +
              std::to_string(gas.angle) +
              "°`):**\n• **Canonical Equation:** **`P·V = n·R·T`**\n"
              "• **Solved Forms:** `P = nRT/V  |  V = nRT/P  |  T = PV/(nR)  |  n = PV/(RT)`\n"
              "• **SI Units & Constants:** P [Pa], V [m³], n [mol], R = 8.31446 J/(mol·K), T [K]\n"
              "`[RUZORO BIJECTIVE 72-STEP ROTOR • Bank #Z264D5 • Sig " +
              ch1_format_cut(16, "0x%08X", static_cast<unsigned>(gas.signature)) + " • 0.00s]`" },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const ch1_result res = ch1_route_prompt(c.prompt);
        EXPECT_TRUE(res.exact);
        EXPECT_TRUE(res.direct);
        EXPECT_EQ(res.exact_value, c.exact);
        EXPECT_EQ(res.negation, c.negation);
        EXPECT_EQ(res.explanation, c.explanation);
        EXPECT_EQ(res.direct_reply, c.reply);
        EXPECT_EQ(res.channel_mode, CH1_CHANNEL_MODE_DIRECT);
        EXPECT_EQ(res.route_tag, ch1_hidden_text(CH1_HIDDEN_ROUTE_TAG_DIRECT));
    }
}

} // namespace
