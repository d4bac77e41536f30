/*
 * Holds the printf-style replies for purchases, budgets, motion and money questions. The first
 * groups take raw doubles and let the conversion round them; the last group takes amounts already
 * turned into strings, each computed one followed by its rounding label. Minus signs before
 * amounts are part of the text, so those amounts are passed as positive values. Whole counts use
 * "%lld" and need a long long.
 */
#pragma once

// The answer texts of the shopping, budget and travel solvers: the Markdown
// blocks of the direct reply and the one-line explanations. Replies use the
// minus sign U+2212, explanations a plain "-". The solvers print them through
// ch1_format_cut, which checks each text against its arguments.

// Two amounts and a percent, budget question.
inline constexpr char kBudgetExplanation[] = "$%.2f budget / ($%.2f/%s %s%.4g%% = $%.4f/%s) = %.4f %s";
// $50 at $4.00 plus 5% gives 4.00 × 1.05 = $4.20 each and 11.9048 units. The receipt splits the
// budget into $47.62 and $2.38 tax. 11 whole units cost $46.20 and leave $3.80. The last "%s"
// takes an optional note or an empty string.
inline constexpr char kBudgetMeasuredReply[] =
    "⛽ **Exact Purchasing Power Breakdown (`0.00s` CH1 IEEE-754 Budget Solver):**\n"
    "• **Exact Amount You Can Buy:** **`%.4f %s`** (**`%.2f %s`**)\n"
    "• **Effective Price per %s (`%s%.4g%%`):** `$%.2f × %.5g` = **`$%.4f / %s`**\n"
    "• **Receipt Verification:** `%.4f %s × $%.2f` = **`$%.2f`** pre-tax + **`$%.2f`** tax (`%.4g%%`) = **`$%.2f` total**\n"
    "• **Whole-%s Option (`%lld %s`):** Costs **`$%.2f`**, leaving **`$%.2f` change**%s";
// Starts with its own line break, so leaving it out leaves no blank line. The dot is text and its
// argument is the digits after it: 8 prints as ".8%", set against the reading as 8%.
inline constexpr char kBudgetTaxNote[] =
    "\n• *(Note: If `.%.0f%%` was meant as **`%.4g%%` tax** (`$%.4f/%s`), `$%.2f` buys **`%.4f %s`**)*";
inline constexpr char kBudgetReply[] =
    "🛒 **Exact Budget Purchasing Power (`0.00s` CH1 IEEE-754 Budget Solver):**\n"
    "• **You Can Buy:** **`%lld %s`** (exact division: **`%.4f %s`**)\n"
    "• **Effective Price per %s (`%s%.4g%%`):** **`$%.4f`** (`$%.2f` base)\n"
    "• **Total Spent (`%lld %s`):** **`$%.2f`**, leaving **`$%.2f` change** from your **`$%.2f`**";

// Two amounts and a percent, shopping total.
inline constexpr char kTotalExplanation[] = "%.10g %s * $%.2f/%s = $%.4f subtotal -> %s%.10g%% = $%.2f ($%.4f exact)";
// 3 items at $10.00 plus 8% are $30.00 + $2.40 = $32.40. The percentage appears twice and is
// passed twice.
inline constexpr char kTotalSurchargeReply[] =
    "🛒 **Exact Cost Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **Final Total (`+%.4g%%` Tax/Tip):** **`$%.2f`** (`$%.4f` exact)\n"
    "• **Subtotal (`%.4g %s × $%.2f`):** **`$%.2f`** plus `%.4g%%` (**`+$%.2f`**)";
// Prices the exact amount and the next whole number side by side. 2.5 bottles at $10.00 less 20%
// cost $25.00 − $5.00 = $20.00; 3 bottles cost $30.00 − $6.00 = $24.00 and leave 0.50 spare.
inline constexpr char kTotalFractionReply[] =
    "🛒 **Exact Cost Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **Exact `%.4g %s` Cost:** **`$%.2f`** (`$%.4f` exact)\n"
    "  — Subtotal before discount: `%.4g × $%.2f` = **`$%.2f`** (`$%.4f`)\n"
    "  — `%.4g%%` off discount: **`−$%.2f`** (`$%.4f/%s` after discount)\n"
    "• **If Bought in Whole 1-%s Bottles (`%lld %s`):** **`$%.2f`** (`%lld × $%.2f = $%.2f` minus `%.4g%%` off "
    "`−$%.2f`, leaving `%.2f %s` spare)";
// The tax is taken on the discounted amount: $100 less 20% is $80, and 10% of that is $8, for
// $88.00. Taken on the subtotal it would be $10, and the steps would not add up.
inline constexpr char kTotalThreeStepReply[] =
    "🛒 **Exact Cost Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **Final Total:** **`$%.2f`** (`$%.4f` exact)\n"
    "• **Step 1 (Subtotal):** `%.4g %s × $%.2f/%s` = **`$%.2f`**\n"
    "• **Step 2 (`%.4g%%` Off Discount):** `−$%.2f` → **`$%.2f`**\n"
    "• **Step 3 (`+%.4g%%` Tax/Tip):** `+$%.2f` → **`$%.2f`**";
inline constexpr char kTotalDiscountReply[] =
    "🛒 **Exact Cost Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **Final Cost (`%.4g%%` Off):** **`$%.2f`** (`$%.4f` exact)\n"
    "• **Subtotal (`%.4g %s × $%.2f`):** **`$%.2f`** minus `%.4g%%` discount (**`−$%.2f`**)";

// One amount and a percent.
inline constexpr char kDiscountExplanation[] = "%.10g%% off $%.2f = $%.2f ($%.4f exact)";
inline constexpr char kDiscountReply[] =
    "🛒 **Exact Discount Calculation (`0.00s`):** **`$%.2f`** (`$%.2f` minus `%.4g%%` off discount of **`$%.2f`**; "
    "exact: `$%.4f`).";
inline constexpr char kWithSurchargeExplanation[] = "$%.2f + %.10g%% ($%.2f) = $%.2f";
inline constexpr char kWithSurchargeReply[] =
    "🛒 **Exact Total with `%.4g%%` Tax/Tip (`0.00s`):** **`$%.2f`** (`$%.2f` base + **`$%.2f`**; exact: `$%.4f`).";
// Plain numbers, so no dollar sign and up to ten significant digits instead of cents: 15% of 80
// prints as 12.
inline constexpr char kPercentOfExplanation[] = "%.10g%% of %.10g = %.10g";
inline constexpr char kPercentOfReply[]       = "Exact result: **%.10g** (`%.4g%%` of `%.10g`)";

// Two numbers.
inline constexpr char kCountExplanation[] = "%lld %s (exact: $%.2f / $%.2f = %.4f; %lld * $%.2f = $%.2f with $%.2f change)";
inline constexpr char kCountFuelReply[] =
    "⛽ **Exact Purchasing Power (`0.00s` CH1 Budget Solver):** You can buy **`%.4f %s`** (**`%.2f %s`**) at "
    "**`$%.2f`** (`$%.2f / $%.2f = %.4f`). If buying whole %s: **`%lld %s`** costs **`$%.2f`** with **`$%.2f` "
    "change**.";
// Also shows that one more is too many: $20 at $3.00 buys 6 for $18.00 with $2.00 left, and 7
// would cost $21.00. The second count is the first plus one.
inline constexpr char kCountChangeReply[] =
    "You can buy **%lld %s** (%lld × $%.2f = **$%.2f**), leaving **$%.2f** in change from your **$%.2f** (%lld "
    "would cost **$%.2f**, which is over budget; exact division: `%.10g / %.10g = %.2f`).";
// The $0.00 is fixed text, so this reply fits only when the price divides the budget without a
// rest, as $20 at $5.00 does.
inline constexpr char kCountExactReply[] = "You can buy **%lld %s** (%lld × $%.2f = **$%.2f**) with **$0.00** left over.";
inline constexpr char kRemainingExplanation[] = "$%.2f - $%.2f = $%.2f remaining";
inline constexpr char kSplitExplanation[]     = "%.10g / %.10g = %.10g per share";
inline constexpr char kCostExplanation[]      = "%.10g * %.10g = $%.2f ($%.4f exact)";
inline constexpr char kCostReply[]            = "🛒 **Exact Cost (`0.00s`):** **`$%.2f`** (`%.10g × %.10g = $%.4f`).";

// Motion.
inline constexpr char kTravelTimeExplanation[]     = "%.10g / %.10g = %.4g hours";
inline constexpr char kTravelDistanceExplanation[] = "%.10g * %.10g = %.10g miles";
// The result 0 is fixed text, so this holds only for two equal speeds; kRelativeExplanation prints
// a computed difference.
inline constexpr char kRelativeStillExplanation[] =
    "%.10g - %.10g = 0 mph net horizontal velocity relative to ground observer (forward truck motion and backward "
    "throw cancel to zero horizontal speed, so the ball drops straight down under gravity where released)";
// The bars mark an absolute value, so the order of the speeds does not matter: 60 and 45 give 15
// either way.
inline constexpr char kRelativeExplanation[] = "|%.10g - %.10g| = %.10g net relative velocity (counter-vectors subtract)";

// The money questions that ask for another quantity than a total. Each value
// is printed "%.2f" with its rounding label; the explanation names the
// quantity first, with its value right after the "=".
inline constexpr char kOriginalPriceExplanation[] = "original price = $%s%s ($%s after %s%% off: $%s / (1 - %s%%))";
// $80 after 20% off was 80 / 0.80 = $100.00. The percentage must stay below 100, or the divisor is
// zero or negative.
inline constexpr char kOriginalPriceReply[] =
    "🛒 **Exact Price Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **Original Price:** **`$%s`**%s\n"
    "• **Why:** `$%s` is what is left after `%s%%` off, so the original is `$%s / (1 − %s%%)`";
inline constexpr char kIncludedTaxExplanation[] = "%s = $%s%s (the $%s includes %s%% %s: $%s - $%s / (1 + %s%%))";
// The first and fourth arguments are the name of the tax. A price of $120 with 20% inside holds
// 120 / 1.20 = $100.00 before tax and $20.00 of tax, not 20% of 120.
inline constexpr char kIncludedTaxReply[] =
    "🛒 **Exact Tax Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **%s Included:** **`$%s`**%s\n"
    "• **Price Before %s:** `$%s / (1 + %s%%)` = **`$%s`**%s";
// The same value and label are passed twice, so it follows both "saving =" and "discount =". 20%
// off $80 saves $16.00 and leaves $64.00 to pay.
inline constexpr char kSavingExplanation[] = "saving = $%s%s; discount = $%s%s (%s%% off $%s; you pay $%s%s)";
inline constexpr char kSavingReply[] =
    "🛒 **Exact Saving Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **You Save:** **`$%s`**%s (`%s%%` of `$%s`)\n"
    "• **You Pay:** **`$%s`**%s";
inline constexpr char kTakeHomeExplanation[] = "take-home = $%s%s (gross $%s less %s%% tax, $%s%s)";
// $3000 gross at 20% gives $600.00 tax and $2400.00 take-home; both results carry a rounding
// label, the gross does not.
inline constexpr char kTakeHomeReply[] =
    "💵 **Exact Take-Home Pay (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **Take-Home:** **`$%s`**%s\n"
    "• **Tax (`%s%%` of `$%s` gross):** **`$%s`**%s";
// The percentage counts from the original price, not from what was paid: $80 after 20% off means
// $100.00 before and $20.00 saved, where 20% of 80 would be $16.
inline constexpr char kDiscountGivenExplanation[] =
    "discount = $%s%s; saving = $%s%s (the original price $%s%s less the $%s paid after %s%% off)";
inline constexpr char kDiscountGivenReply[] =
    "🛒 **Exact Discount Breakdown (`0.00s` CH1 IEEE-754 Shopping Solver):**\n"
    "• **Discount (You Saved):** **`$%s`**%s\n"
    "• **Original Price:** `$%s / (1 − %s%%)` = **`$%s`**%s";
