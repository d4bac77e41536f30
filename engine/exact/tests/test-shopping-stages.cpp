// The shopping, budget and travel solvers on their own (the stages before them
// left out, as if none of them answered): value, explanation and the direct
// reply of each shape, the mended readings, and the prompts they decline.
#include "ch1-router.h"
#include "stages/ch1-stage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The order matters: travel sees a prompt only when shopping has passed it on, so a new shopping
// shape that reads miles or mph could take prompts away from travel.
ch1_result solve(const std::string & prompt) {
    static const ch1_stage stages[] = {
        { "shopping", ch1_stage_shopping },
        { "travel", ch1_stage_travel },
    };
    return ch1_route_prompt_with_stages(prompt, stages, 2);
}

// The value is what the solver stores, which may be rounded or a whole count. The gas row stores
// 11.4286 and not 40 / 3.5 in full, and the shirt budget stores 4 while its explanation gives
// 4.6296.
struct solver_case {
    const char * prompt;
    double       value;
    const char * explanation;
    bool         direct;
};

// A failed ASSERT leaves this helper only, so the loop in the calling test goes on with its next
// row. That is also why the function must return void.
void expect_solved(const solver_case & c) {
    SCOPED_TRACE(c.prompt);
    const ch1_result res = solve(c.prompt);
    ASSERT_TRUE(res.exact);
    // At 11.4286 the tolerance is about 1.2e-8, tight enough to tell the stored four-decimal
    // figure from the unrounded quotient 11.428571.
    EXPECT_NEAR(res.exact_value, c.value, 1e-9 * (1 + c.value));
    EXPECT_EQ(res.explanation, c.explanation);
    EXPECT_EQ(res.direct, c.direct);
}

TEST(shopping_solvers, shapes_give_value_and_explanation) {
    // One letter parts two shapes: 15% "off" $80 leaves 68, 15% "of" $80 is 12. In "20% off 50"
    // the 50 is the price of one shirt, so 3 x 50 = 150 less 20% is 120. The false rows, such as
    // splitting, change and travel, give a value and an explanation but no direct reply. Equal
    // truck and ball speeds have an explanation of their own, apart from the general difference.
    const solver_case cases[] = {
        { "I have $20 and apples cost $3 each. How many can I buy?", 6,
          "6 items (exact: $20.00 / $3.00 = 6.6667; 6 * $3.00 = $18.00 with $2.00 change) (IEEE-754 rounded)", true },
        { "Gas is $3.50 a gallon and I have $40. How much gas can I buy?", 11.4286,
          "11 gallons (exact: $40.00 / $3.50 = 11.4286; 11 * $3.50 = $38.50 with $1.50 change) (IEEE-754 rounded)", true },
        { "How much are 3 shirts at $20 each with 10% off and 8% tax?", 58.32,
          "3 shirts * $20.00/shirt = $60.0000 subtotal -> -10% = $58.32 ($58.3200 exact)", true },
        { "$80 dinner with 15% tip total", 92, "$80.00 + 15% ($12.00) = $92.00", true },
        { "$80 with 15% off", 68, "15% off $80.00 = $68.00 ($68.0000 exact)", true },
        { "I pay 15% of $80", 12, "15% of 80 = 12", true },
        { "I bought 3 shirts and got 20% off 50", 120,
          "3 shirts * $50.00/shirt = $150.0000 subtotal -> -20% = $120.00 ($120.0000 exact)", true },
        { "I have $50 to spend and shirts are $12 each with 10% off. How many can I buy?", 4,
          "$50.00 budget / ($12.00/shirt -10% = $10.8000/shirt) = 4.6296 shirts", true },
        { "Split $90 among 3 people", 30, "90 / 3 = 30 per share", false },
        { "I paid $50 for a $35 item, how much change", 15, "$50.00 - $35.00 = $15.00 remaining", false },
        { "how much do 4 tickets cost at $12.50 each", 50, "4 * 12.5 = $50.00 ($50.0000 exact)", true },
        { "How long to drive 120 miles at 60 mph", 2, "120 / 60 = 2 hours", false },
        { "How far at 60 mph for 2 hours", 120, "60 * 2 = 120 miles", false },
        { "a truck at 30 mph, ball thrown backward at 30 mph", 0,
          "30 - 30 = 0 mph net horizontal velocity relative to ground observer (forward truck motion and backward "
          "throw cancel to zero horizontal speed, so the ball drops straight down under gravity where released)",
          false },
        { "truck at 50 mph with a ball thrown backward at 20 mph", 30,
          "|50 - 20| = 30 net relative velocity (counter-vectors subtract)", false },
    };
    for (const solver_case & c : cases) {
        expect_solved(c);
    }
}

// Each row once gave a wrong value that was reported as exact.
TEST(shopping_solvers, mended_readings) {
    // Cue words must match as whole words, or a discount and a surcharge trade places. Discounts
    // multiply: 0.8 x 0.9 = 0.72, so the text shows -28% and 200 x 0.72 = 144, not the -30% that
    // adding them would give.
    const solver_case cases[] = {
        // "tip" inside "multiple" made the discount a surcharge (120)
        { "4 shirts at $25 each, 20% off for multiple buyers", 80,
          "4 shirts * $25.00/shirt = $100.0000 subtotal -> -20% = $80.00 ($80.0000 exact)", true },
        // "less" inside "regardless" made the fee a discount (45)
        { "$50 item plus 10% service fee regardless, total", 55, "$50.00 + 10% ($5.00) = $55.00", true },
        // two discounts apply one after the other, not the later one twice (162)
        { "2 coats at $100 each with 20% off then 10% off", 144,
          "2 units * $100.00/unit = $200.0000 subtotal -> -28% = $144.00 ($144.0000 exact)", true },
        // the distance is the number before the distance, not the larger one (2 hours)
        { "How long to drive 30 miles at 60 mph", 0.5, "30 / 60 = 0.5 hours", false },
    };
    for (const solver_case & c : cases) {
        expect_solved(c);
    }
}

TEST(shopping_solvers, full_replies) {
    // Names the next count as well, 7 x 3 = 21, to show that 6 is the most that 20 can buy.
    EXPECT_EQ(solve("I have $20 and apples cost $3 each. How many can I buy?").direct_reply,
              "You can buy **6 items** (6 × $3.00 = **$18.00**), leaving **$2.00** in change from your **$20.00** "
              "(7 would cost **$21.00**, which is over budget; exact division: `20 / 3 = 6.67`).");
    // The total uses the whole count and the reduced price: 4 x 10.80 = 43.20, which leaves 6.80
    // of 50. In the expected text the minus sign and "10%" are separate literals, because a hex
    // escape would take the digits after it as its own.
    EXPECT_EQ(solve("I have $50 to spend and shirts are $12 each with 10% off. How many can I buy?").direct_reply,
              "🛒 **Exact Budget Purchasing Power (`0.00s` CH1 IEEE-754 Budget Solver):**\n"
              "• **You Can Buy:** **`4 shirts`** (exact division: **`4.6296 shirts`**)\n"
              "• **Effective Price per shirt (`\xE2\x88\x92" "10%`):** **`$10.8000`** (`$12.00` base)\n"
              "• **Total Spent (`4 shirts`):** **`$43.20`**, leaving **`$6.80` change** from your **`$50.00`**");
    // The discount comes off before the tax is added: 60 - 6 = 54, and 8% of 54 is 4.32. The steps
    // must add up to the final 58.32 that the reader sees first.
    EXPECT_EQ(solve("How much are 3 shirts at $20 each with 10% off and 8% tax?").direct_reply,
              "🛒 **Exact Cost Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
              "• **Final Total:** **`$58.32`** (`$58.3200` exact)\n"
              "• **Step 1 (Subtotal):** `3 shirts × $20.00/shirt` = **`$60.00`**\n"
              "• **Step 2 (`10%` Off Discount):** `\xE2\x88\x92$6.00` → **`$54.00`**\n"
              "• **Step 3 (`+8%` Tax/Tip):** `+$4.32` → **`$58.32`**");
    EXPECT_EQ(solve("$80 dinner with 15% tip total").direct_reply,
              "🛒 **Exact Total with `15%` Tax/Tip (`0.00s`):** **`$92.00`** (`$80.00` base + **`$12.00`**; exact: "
              "`$92.0000`).");
    EXPECT_EQ(solve("I pay 15% of $80").direct_reply, "Exact result: **12** (`15%` of `80`)");
    // Gas can be bought in fractions, so the reply leads with 11.4286 gallons and gives the
    // whole-gallon purchase second: 11 x 3.50 = 38.50, with 1.50 left.
    EXPECT_EQ(solve("Gas is $3.50 a gallon and I have $40. How much gas can I buy?").direct_reply,
              "⛽ **Exact Purchasing Power (`0.00s` CH1 Budget Solver):** You can buy **`11.4286 gallons`** (IEEE-754 "
              "rounded) (**`11.43 gallons`**) at **`$3.50`** (`$40.00 / $3.50 = 11.4286`). If buying whole gallons: **`11 "
              "gallons`** costs **`$38.50`** with **`$1.50` change**.");
}

TEST(shopping_solvers, declines) {
    // Some rows have no usable result, such as a price of zero or a count too large to be exact.
    // Others ask for more than a number: "why" and "compare" are declined although the sums in
    // them could be worked out.
    const char * prompts[] = {
        "I have $1e20 and apples cost $1 each. How many can I buy?", // count beyond an exact whole number
        "I have $20 and pens cost $0.000000001 each with 10% off. How many can I buy?", // vanishing price
        "I have $20 and apples cost $0 each. How many can I buy?",   // zero price
        "I have $20, $3, $4, $5 and $6. How many can I buy?",        // five numbers
        "why do 3 shirts at $20 each cost $60",
        "compare 3 shirts at $20 each with 10% off",
        "How long to drive 120 miles",                               // one number
        "",
    };
    for (const char * p : prompts) {
        const ch1_result res = solve(p);
        EXPECT_FALSE(res.exact) << p << " gave " << res.explanation;
        // Checked apart from the value, because a solver could decline to give a number and still
        // leave a reply behind.
        EXPECT_FALSE(res.direct) << p;
    }
    // a 64 KiB prompt of numbers and money words is read without trouble
    std::string big;
    // Appends whole phrases of 29 bytes, so the text ends just past 64 KiB, at 65540 bytes, and no
    // phrase is cut.
    while (big.size() < 64 * 1024) {
        big += "$12.50 each with 10% off tip ";
    }
    // Far more numbers than any shape takes must lead to no exact value. Reaching this check at
    // all shows that the scan of the long prompt came to an end.
    EXPECT_FALSE(solve(big).exact);
}

} // namespace
