/*
 * Solves shopping word problems from the normalised math text, after giving known money phrasings
 * the first chance. The reading of the text yields a shape, and the switch in the stage sends each
 * shape to its arithmetic. Two amounts have their percentages combined into one discount and one
 * surcharge rate before the text decides between a budget and a total. Values are rounded for the
 * result, while the texts are given the unrounded figures as well. The remaining and split shapes
 * set only an exact value and an explanation, where the others also write a finished reply.
 */
#include "checked-int.h"
#include "math-text.h"
#include "stages/money-questions.h"
#include "stages/ch1-stage.h"
#include "tables/shopping-texts.h"
#include "tables/shopping-words.h"
#include "shown-value.h"
#include "text-format.h"
#include "whole-words.h"
#include "word-problem.h"

#include <algorithm>
#include <cmath>
#include <string>

// Shopping totals, budgets, change, bill splits and costs: the money shapes of
// the word-problem reading. Travel questions go on to the travel stage.

namespace {

constexpr const char * kMinus = "\xE2\x88\x92"; // U+2212, the sign of the replies

struct noun_pair {
    const char * singular;
    const char * plural;
};

// The first key found in table order wins, wherever it stands in the text, so the order of the
// table matters when a text names several goods.
noun_pair unit_noun(std::string_view m) {
    for (const shopping_noun & n : kUnitNouns) {
        if (m.find(n.key) == std::string_view::npos) {
            continue;
        }
        // "can i buy" asks; it names no can.
        if (n.key == "can" && m.size() >= 5 && m.find("can i") != std::string_view::npos) {
            continue;
        }
        // The lengths of the views are dropped and the pointers go to a printf-style format, so
        // the table's texts must be null-terminated.
        return { n.singular.data(), n.plural.data() };
    }
    return { kUnitNounDefault.singular.data(), kUnitNounDefault.plural.data() };
}

const char * count_noun(std::string_view m, long long count) {
    for (const shopping_noun & n : kCountNouns) {
        if (m.find(n.key) != std::string_view::npos) {
            // Only a count of exactly 1 takes the singular; 0 is plural.
            return count == 1 ? n.singular.data() : n.plural.data();
        }
    }
    if (m.find("loaf") != std::string_view::npos || m.find("loaves") != std::string_view::npos) {
        return count == 1 ? "loaf" : "loaves";
    }
    return "items";
}

// The scale is the power of ten to keep: 100 for cents, 10000 for four decimals. Halves round away
// from zero.
double round_to(double x, double scale) {
    return std::round(x * scale) / scale;
}

// Adds no exactness label itself; a caller whose figure may be cut off appends it first.
void answer(ch1_result & res, double value, std::string explanation, std::string reply) {
    res.exact        = true;
    res.exact_value  = value;
    res.explanation  = std::move(explanation);
    res.direct       = true;
    res.direct_reply = std::move(reply);
}

// An unmarked percentage is a discount when the text speaks of something off.
bool takes_off(const number_mention & p, std::string_view m) {
    // A mark on the percentage outweighs the wording around it: in "20% off plus 8% tax" an 8
    // marked as a surcharge stays one although the text says "off".
    return p.discount || (!p.surcharge && has_word(m, "off"));
}

// The combined rates of the percentages, each applied in turn: 20 % then 10 %
// off is 28 % off, not 10 % twice.
void combined_rates(const word_problem & wp, std::string_view m, double & d, double & s) {
    // Each rate multiplies what the earlier ones left, so 20 and 10 off keep 0.8 * 0.9 = 0.72,
    // while surcharges of 8 and 2 grow to 1.1016, a rate of 10.16. Without percentages both rates
    // come out as 0.
    double keep = 1.0;
    double grow = 1.0;
    for (const number_mention & p : wp.percents) {
        if (takes_off(p, m)) {
            keep *= 1.0 - p.value / 100.0;
        } else {
            grow *= 1.0 + p.value / 100.0;
        }
    }
    d = 100.0 * (1.0 - keep);
    s = 100.0 * (grow - 1.0);
}

struct amount_marks {
    bool unit_price = false;
    bool dollar     = false;
    bool budget     = false;
};

// Looks at up to 22 bytes on each side of the amount. The start and end offsets must belong to
// this very text.
amount_marks marks_of(std::string_view m, const number_mention & a) {
    const std::string_view after  = m.substr(a.end, 22);
    // Clamped at the start of the text, as an unsigned subtraction would wrap.
    const size_t           from   = a.start >= 22 ? a.start - 22 : 0;
    const std::string_view before = m.substr(from, a.start - from);
    amount_marks k;
    for (std::string_view o : kUnitPriceOpeners) {
        // The opener must follow the number at once; a match further along may belong to another
        // amount.
        k.unit_price = k.unit_price || after.substr(0, o.size()) == o;
    }
    k.dollar = a.start > 0 && m[a.start - 1] == '$';
    // An amount marked as a unit price is never a budget too, whatever words surround it.
    if (!k.unit_price) {
        for (std::string_view o : kBudgetAfterOpeners) {
            k.budget = k.budget || after.substr(0, o.size()) == o;
        }
        k.budget = k.budget || after.find(" to spend") != std::string_view::npos || contains_any(before, kBudgetBefore);
    }
    return k;
}

bool budget_question(const word_problem & wp, std::string_view m, double d, double s, ch1_result & res) {
    const number_mention & a0 = wp.amounts[0];
    const number_mention & a1 = wp.amounts[1];
    const amount_marks k0 = marks_of(m, a0);
    const amount_marks k1 = marks_of(m, a1);
    // A dollar sign alone makes a price only if the other amount has no stronger claim. In "$50,
    // apples at $2 each" the 2 is the unit price, so the 50 is not. Two bare dollar amounts are
    // both flagged, and the choice falls to the tests below.
    const bool first_is_price  = k0.unit_price || (k0.dollar && !k1.unit_price);
    const bool second_is_price = k1.unit_price || (k1.dollar && !k0.unit_price);

    double price  = 0.0;
    double budget = 0.0;
    // Tried from the surest sign to the weakest: a lone price, then a budget mark, then a second
    // price, which makes the first amount the budget. With no sign at all the larger figure is the
    // budget.
    if (first_is_price && !second_is_price) {
        price = a0.value, budget = a1.value;
    } else if (k0.budget) {
        budget = a0.value, price = a1.value;
    } else if (k1.budget) {
        budget = a1.value, price = a0.value;
    } else if (second_is_price) {
        budget = a0.value, price = a1.value;
    } else {
        budget = std::max(a0.value, a1.value), price = std::min(a0.value, a1.value);
    }

    double e = price;
    if (d > 0) {
        e *= 1.0 - d / 100.0;
    }
    if (s > 0) {
        e *= 1.0 + s / 100.0;
    }
    // A discount of 100% leaves a price of zero, for which no count exists.
    if (!(e > 1e-9)) {
        return false;
    }
    const double q = budget / e;
    long long    n = 0;
    // The small addition saves counts that division leaves just short: 0.3 / 0.1 comes out as
    // 2.9999999999999996 and must count as 3.
    if (!to_whole_figure(std::floor(q + 1e-9), n)) {
        return false; // a count past what a double holds exactly
    }
    const double w = static_cast<double>(n) * e;
    // The tolerance above can let the cost pass the budget by a hair, so the change is held at 0.
    const double c = std::max(budget - w, 0.0);

    const noun_pair    noun     = unit_noun(m);
    const bool         measured = contains_any(m, kMeasuredGoods);
    // One rate fills the sign-and-rate slot of the texts, the discount if there is one; the price
    // e has both applied.
    const double       shown    = d > 0 ? d : s;
    const char * const sign     = d > 0 ? "-" : "+";
    const char * const minus    = d > 0 ? kMinus : "+";
    std::string explanation = ch1_format_cut(256, kBudgetExplanation, budget, price, noun.singular, sign, shown, e,
                                             noun.singular, q, noun.plural);
    // Measured goods can be bought in fractions, so their answer is the quotient to four decimals;
    // other goods get the whole count.
    if (measured) {
        const double pretax = q * price * (d > 0 ? 1.0 - d / 100.0 : 1.0);
        std::string  note;
        // A surcharge below 1% adds a note with ten times the rate: at 0.8% it also works out 8%,
        // where a price of 5 becomes 5.40.
        if (s > 0 && s < 1) {
            const double t = 10.0 * s;
            const double g = (t / 100.0 + 1.0) * price;
            note = ch1_format_cut(256, kBudgetTaxNote, t, t, g, noun.singular, budget, budget / g, noun.plural);
        }
        const exact_number hundred = exact_number::fraction(100, 1);
        // Rebuilds the effective price as an exact fraction, since the rounded double cannot tell
        // whether four decimals are the whole quotient. It must follow the same steps as e above.
        const exact_number exact_e = ch1_exact_of(price) * (hundred - ch1_exact_of(d > 0 ? d : 0.0)) / hundred *
                                     (hundred + ch1_exact_of(s > 0 ? s : 0.0)) / hundred;
        const char * label = ch1_label_for(ch1_exact_of(budget) / exact_e, 4, true);
        answer(res, round_to(q, 10000.0), std::move(explanation) + label,
               ch1_label_headline(ch1_format_cut(1024, kBudgetMeasuredReply, q, noun.plural, q, noun.plural, noun.singular, minus, shown,
                              price, e / price, e, noun.singular, q, noun.plural, price, pretax, budget - pretax, s,
                              budget, noun.singular, n, noun.plural, w, c, note.c_str()), label, q));
    } else {
        // The whole count is exact and needs no label: 20 at 3 each gives 6, costing 18 with 2
        // left.
        answer(res, static_cast<double>(n), std::move(explanation),
               ch1_format_cut(1024, kBudgetReply, n, noun.plural, q, noun.plural, noun.singular, minus, shown, e,
                              price, n, noun.plural, w, c, budget));
    }
    return true;
}

bool shopping_total(const word_problem & wp, std::string_view m, double d, double s, ch1_result & res) {
    const amount_marks k0 = marks_of(m, wp.amounts[0]);
    const amount_marks k1 = marks_of(m, wp.amounts[1]);
    const bool first_is_price  = k0.unit_price || (k0.dollar && !k1.unit_price);
    const bool second_is_price = k1.unit_price || (k1.dollar && !k0.unit_price);
    // Quantity first and price second is the default reading; they trade places only when the
    // first amount looks like a price and the second does not, as in "$4 each for 3".
    double quantity = wp.amounts[0].value;
    double price    = wp.amounts[1].value;
    if (first_is_price && !second_is_price) {
        std::swap(quantity, price);
    }

    // The discounts first, then the surcharges on what is left; the order
    // does not change the total and keeps the steps of the reply consistent.
    const double u  = price * quantity;
    // 3 at 10 is 30; 20% off takes 6, and 8% on the remaining 24 adds 1.92, for 25.92.
    const double da = d / 100.0 * u;
    const double sa = s / 100.0 * (u - da);
    const double r  = u - da + sa;
    // The value is in whole cents, while the reply is given r as computed.
    const double value = round_to(r, 100.0);

    const noun_pair noun  = unit_noun(m);
    const double    shown = d > 0 ? d : s;
    std::string explanation = ch1_format_cut(256, kTotalExplanation, quantity, noun.plural, price, noun.singular, u,
                                             d > 0 ? "-" : "+", shown, value, r);
    std::string reply;
    // Without a discount the surcharge reply serves, then a fractional quantity with a discount
    // alone, then both rates, then a plain discount. The last branch can rely on d being positive
    // and the quantity being whole.
    if (d <= 0) {
        reply = ch1_format_cut(896, kTotalSurchargeReply, s, r, r, quantity, noun.plural, price, u, s, sa);
    } else if (s <= 0 && std::fabs(quantity - std::round(quantity)) > 1e-4) {
        // Also prices the next whole count: for 2.5 units it works out 3, with the same discount,
        // and the 0.5 left over.
        long long k = 0;
        if (!to_whole_figure(std::ceil(quantity), k)) {
            return false;
        }
        const double wk = static_cast<double>(k) * price;
        const double dk = d / 100.0 * wk;
        reply = ch1_format_cut(896, kTotalFractionReply, quantity, noun.plural, r, r, quantity, price, u, u, d, da,
                               price * (1.0 - d / 100.0), noun.singular, noun.singular, k, noun.plural, wk - dk, k,
                               price, wk, d, dk, static_cast<double>(k) - quantity, noun.plural);
    } else if (s > 0) {
        reply = ch1_format_cut(896, kTotalThreeStepReply, r, r, quantity, noun.plural, price, noun.singular, u, d, da,
                               u - da, s, sa, r);
    } else {
        reply = ch1_format_cut(896, kTotalDiscountReply, d, r, r, quantity, noun.plural, price, u, d, da);
    }
    answer(res, value, std::move(explanation), std::move(reply));
    return true;
}

// Only the first amount and the first percentage are read, so both lists must be non-empty.
bool one_amount(const word_problem & wp, std::string_view m, ch1_result & res) {
    const double a    = wp.amounts[0].value;
    const double p    = wp.percents[0].value;
    const double part = p * a / 100.0;  // one rounding: 7% of 2400 is 168, not 168.00000000000003
    // Discount words win over total words, and with neither the part itself is the answer: 15% of
    // 80 gives 68, 92 or 12. The first two are rounded to cents, the part is not.
    if (wp.percents[0].discount || has_word(m, "off") || has_word(m, "discount")) {
        const double v = round_to(a - part, 100.0);
        answer(res, v, ch1_format_cut(256, kDiscountExplanation, p, a, v, a - part),
               ch1_format_cut(512, kDiscountReply, a - part, a, p, part, a - part));
    } else if (contains_any(m, kTotalWords)) {
        const double v = round_to(a + part, 100.0);
        answer(res, v, ch1_format_cut(256, kWithSurchargeExplanation, a, p, part, v),
               ch1_format_cut(512, kWithSurchargeReply, p, a + part, a, part, a + part));
    } else {
        answer(res, part, ch1_format_cut(256, kPercentOfExplanation, p, a, part),
               ch1_format_cut(512, kPercentOfReply, part, p, a));
    }
    return true;
}

bool two_number_count(double x, double y, std::string_view m, ch1_result & res) {
    // The smaller number is the price whatever the order in the text.
    const double price  = std::min(x, y);
    const double budget = std::max(x, y);
    const double q      = budget / price;
    long long    n      = 0;
    // A price of 0 makes q infinite or NaN, and to_whole_figure has to refuse it here, before
    // anything is written to the result.
    if (!to_whole_figure(std::floor(q + 1e-9), n)) {
        return false;
    }
    const double w    = static_cast<double>(n) * price;
    const double c    = std::max(budget - w, 0.0);
    const char * noun = count_noun(m, n);
    const bool   fuel = contains_any(m, kFuelLike);
    std::string explanation = ch1_format_cut(256, kCountExplanation, n, noun, budget, price, q, n, price, w, c);
    std::string reply;
    // Fuel-like goods can be bought in fractions, so 50 at 4 answers 12.5; other goods answer 12
    // and go on to the change.
    if (fuel) {
        reply = ch1_format_cut(512, kCountFuelReply, q, noun, q, noun, price, budget, price, q, noun, n, noun, w, c);
    } else if (c > 1e-4) {
        // Also shows what one more would cost: 20 at 3 buys 6 for 18, and a seventh would take 21.
        // Change of 1e-4 or less is treated as none.
        reply = ch1_format_cut(512, kCountChangeReply, n, noun, n, price, w, c, budget, n + 1,
                               static_cast<double>(n + 1) * price, budget, price, q);
    } else {
        reply = ch1_format_cut(512, kCountExactReply, n, noun, n, price, w);
    }
    // the quotient is shown to 4 decimals: labelled where they are not all of it
    const char * label = ch1_label_for(ch1_exact_of(budget) / ch1_exact_of(price), 4, true);
    answer(res, fuel ? round_to(q, 10000.0) : static_cast<double>(n), std::move(explanation) + label,
           fuel ? ch1_label_headline(std::move(reply), label, q) : std::move(reply));
    return true;
}

// Leaves direct and direct_reply alone, so the result holds a figure and its explanation but no
// finished reply.
void exact_only(ch1_result & res, double value, std::string explanation) {
    res.exact       = true;
    res.exact_value = value;
    res.explanation = std::move(explanation);
}

} // namespace

ch1_stage_outcome ch1_stage_shopping(ch1_stage_input & in, ch1_result & res) {
    // A question of a known phrasing is read with certainty whatever else the
    // arithmetic reading makes of its sentences.
    if (ch1_answer_money_question(in.variants.lower, res)) {
        return CH1_STAGE_ANSWERED;
    }
    // Arithmetic the layer cannot read whole is no word problem to solve either.
    if (ch1_arithmetic_unread(in)) {
        return CH1_STAGE_PASS;
    }
    // Built only when still empty and left in the stage input, so that it can be used again.
    // Everything below refers into this string, which must not change meanwhile.
    if (in.math_text.empty()) {
        in.math_text = ch1_build_math_text(in.variants.lower);
    }
    const std::string & m  = in.math_text;
    const word_problem  wp = read_word_problem(m);
    bool answered = false;
    switch (wp.shape) {
    case word_problem_shape::two_amounts: {
        double d = 0.0;
        double s = 0.0;
        combined_rates(wp, m, d, s);
        // An explicit budget question settles it; an amount that merely looks like a budget counts
        // only when the text does not ask for a total.
        const bool budget = contains_any(m, kBudgetQuestion) ||
                            ((marks_of(m, wp.amounts[0]).budget || marks_of(m, wp.amounts[1]).budget) &&
                             !contains_any(m, kTotalQuestion));
        if (budget && !contains_any(m, kBuyingQuestion)) {
            break;  // "how many eggs" of a count and a size asks for no budget
        }
        answered = budget ? budget_question(wp, m, d, s, res) : shopping_total(wp, m, d, s, res);
        // Only a successful answer records them, so a refusal adds nothing to the result.
        if (answered) {
            for (const number_mention & p : wp.percents) {
                res.read_numbers.push_back(p.value);  // combined into one rate in the texts
            }
        }
        break;
    }
    case word_problem_shape::one_amount:
        answered = one_amount(wp, m, res);
        break;
    case word_problem_shape::count:
        // Without a question about buying, two numbers are no budget and price, and the stage
        // passes.
        answered = contains_any(m, kBuyingQuestion) && two_number_count(wp.values[0], wp.values[1], m, res);
        break;
    case word_problem_shape::remaining: {
        // A plain subtraction would treat a percentage as a count.
        if (contains_any(m, kPercentWords)) {
            break;
        }
        const double large = std::max(wp.values[0], wp.values[1]);
        const double small = std::min(wp.values[0], wp.values[1]);
        // The smaller is taken from the larger, so the order in the text does not matter and the
        // result is never negative: 3 and 12 leave 9.
        exact_only(res, large - small, ch1_format_cut(256, kRemainingExplanation, large, small, large - small));
        answered = true;
        break;
    }
    case word_problem_shape::split: {
        const double large = std::max(wp.values[0], wp.values[1]);
        const double small = std::min(wp.values[0], wp.values[1]);
        // The larger is divided by the smaller in either order. The label judges the quotient at
        // ten decimals, where the counts above use four.
        exact_only(res, large / small,
                   ch1_format_cut(256, kSplitExplanation, large, small, large / small) +
                       ch1_label_for(ch1_exact_of(large) / ch1_exact_of(small), 10));
        answered = true;
        break;
    }
    // A product needs no roles for its two numbers. The value is rounded to cents, while the
    // unrounded product goes to the texts.
    case word_problem_shape::cost: {
        const double x = wp.values[0];
        const double y = wp.values[1];
        const double p = x * y;
        answer(res, round_to(p, 100.0), ch1_format_cut(256, kCostExplanation, x, y, round_to(p, 100.0), p),
               ch1_format_cut(384, kCostReply, p, x, y, p));
        answered = true;
        break;
    }
    default:
        break; // no money shape; motion is the travel stage's
    }
    return answered ? CH1_STAGE_ANSWERED : CH1_STAGE_PASS;
}
