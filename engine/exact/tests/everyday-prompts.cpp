/*
 * Builds random test prompts from a seeded generator, in two families. One family is text whose
 * numbers look like sums but ask for none, so it returns a bare string. The other returns a
 * question with the value worked out here in exact fractions, or as a long double when the answer
 * is a root. Both draw from the same generator, so the prompts a writer yields depend on its seed
 * and on the calls made before. In the second family the numbers are drawn into variables first,
 * and the text and the value are then built from those same variables.
 */
#include "everyday-prompts.h"

#include <cmath>
#include <initializer_list>

namespace {

const char * const topics[] = { "cats", "the ocean", "my garden", "winter", "trains" };

std::string dollars(uint32_t n) {
    return "$" + std::to_string(n);
}

// Packs a question whose answer is a fraction, taking the approximate value from that fraction so
// the two fields cannot disagree.
quantity_prompt rational(std::string text, const exact_fraction & v) {
    return { std::move(text), v, false, v.approx() };
}

long double whole(uint32_t n) {
    return static_cast<long double>(n);
}

} // namespace

// Left-pads a drawn number with zeros. Taking the smaller of the two sizes keeps the unsigned
// subtraction from wrapping, so a number already wider than the field is left whole. With width 2,
// a drawn 7 gains one zero and becomes "07", while 42 stays as it is.
std::string everyday_prompt_writer::padded(uint32_t lo, uint32_t hi, int width) {
    std::string s = num(lo, hi);
    s.insert(0, static_cast<size_t>(width) - std::min<size_t>(s.size(), static_cast<size_t>(width)), '0');
    return s;
}

// The bound given to pick must equal the length of the operator list. Operands start at 2, so
// neither division form can have a zero divisor.
std::string everyday_prompt_writer::small_expression() {
    const char * const ops[] = { "+", " + ", "*", " * ", " - ", "/", " divided by ", " times " };
    return num(2, 99) + ops[pick(8)] + num(2, 99);
}

std::string everyday_prompt_writer::no_arithmetic() {
    const std::string topic = topics[pick(5)];
    // Topic and low are drawn before the switch, so each call uses up these two draws even when
    // the chosen sentence has no place for them.
    const uint32_t    low   = in(1, 8);
    // Cases 0 to 24 plus the default make up the 26 outcomes. A new case needs a larger bound
    // here, or it is never picked.
    switch (pick(26)) {
        case 0: return "my phone number is " + num(200, 999) + "-" + num(1000, 9999);
        case 1: return "Call me at " + num(200, 999) + "-" + num(200, 999) + "-" + num(1000, 9999) + " tomorrow";
        // Days stop at 28 so that the date exists in any month, February included.
        case 2: return "Meet at " + num(1, 12) + ":" + padded(0, 59, 2) + " on " + num(2000, 2030) + "-" +
                       padded(1, 12, 2) + "-" + padded(1, 28, 2);
        case 3: return "What happened on " + num(1, 12) + "/" + num(1, 28) + "?";
        case 4: return "My birthday is " + num(1, 12) + "/" + num(1, 28) + "/" + num(1950, 2010);
        case 5: return "The train leaves at " + num(1, 12) + ":" + padded(0, 59, 2);
        // The upper end is low plus at least 1, so the pair reads as a rising range: low 4 and a
        // draw of 2 give "4-6", which a careless reader would take as 4 minus 6.
        case 6: return "Write " + std::to_string(low) + "-" + std::to_string(low + in(1, 3)) + " sentences about " + topic;
        case 7: return "Give me " + std::to_string(low) + "-" + std::to_string(low + in(1, 5)) + " ideas for " + topic;
        case 8: return "The score was " + num(0, 9) + "-" + num(0, 9);
        case 9: return "We won " + num(1, 9) + "-" + num(0, 5) + " last night";
        case 10: return "Explain the " + num(60, 90) + "/" + num(10, 40) + " rule";
        case 11: return "Mix the paint at a " + num(1, 5) + ":" + num(1, 9) + " ratio";
        case 12: return "Is Python " + num(2, 3) + "." + num(6, 12) + " faster than " + num(2, 3) + "." + num(0, 5) + "?";
        case 13: return "What's new in version " + num(1, 20) + "." + num(0, 9) + "." + num(0, 9);
        case 14: return "I need a " + num(2, 6) + "x" + num(2, 6) + " truck";
        case 15: return "Print a " + num(3, 8) + "x" + num(5, 12) + " photo of " + topic;
        case 16: return "Find a " + num(1000, 3840) + "x" + num(600, 2160) + " wallpaper of " + topic;
        // The last item starts at 3 because items 1 and 2 are fixed in the text.
        case 17: return "1. buy milk\n2. call mom\n" + num(3, 9) + ". write about " + topic;
        case 18: return "Step " + num(1, 9) + ": open the box. Step " + num(2, 9) + ": plug it in";
        // The refusal stands before the sum in one form and after it in the other, so looking just
        // at the start of the prompt is not enough to notice it.
        case 19: return pick(2) == 0 ? "don't calculate " + small_expression() + ", just tell me a joke"
                                     : "What is " + small_expression() + "? No, don't work it out, tell me a joke";
        case 20: return "Do not tell me what " + small_expression() + " is";
        case 21: return pick(2) == 0 ? "I'm not asking for " + small_expression() + ", tell me about " + topic
                                     : "Calculate " + small_expression() + ". Never mind, tell me about " + topic;
        case 22: return "Without working out " + small_expression() + ", explain how fractions work";
        case 23:
            // money and a price, but the question is what the numbers do not tell
            return "I have $" + num(20, 90) + " and shirts are $" + num(2, 9) + " each" +
                   (pick(2) == 0 ? " with " + num(5, 30) + "% off" : "") + ". How many shirts do I have?";
        case 24:
            // asked as a question, but a date or a clock time is no sum
            return pick(2) == 0 ? "What is " + num(2000, 2030) + "-" + padded(1, 12, 2) + "-" + padded(1, 28, 2) + "?"
                                : "What's " + num(1, 12) + ":" + padded(0, 59, 2) + " - " + num(1, 9) + "?";
        default: return "Room " + padded(1, 99, 3) + " is on floor " + num(1, 9);
    }
}

// Each case draws its numbers, then builds text and value from them. Operands become fractions
// before a subtraction that may go below zero, because uint32_t would wrap there.
quantity_prompt everyday_prompt_writer::quantity() {
    using F = exact_fraction;
    const F inch = F::of(254, 100);
    switch (pick(20)) {
        case 0: {
            const uint32_t f = in(1, 7), i = in(1, 11);
            // Both parts are brought to inches before the conversion: 5 feet 3 inches is 63
            // inches, or 160.02 cm. Reading just the last part would give 7.62.
            return rational(std::to_string(f) + " feet " + std::to_string(i) + " inches in cm",
                            (F::of(f) * F::of(12) + F::of(i)) * inch);
        }
        case 1: {
            const uint32_t a = in(1, 50), b = in(1, 50);
            // Only the miles are converted, by the exact 1.609344 km per mile: 3 km plus 5 miles
            // is 3 + 8.04672 = 11.04672.
            return rational("What is " + std::to_string(a) + " km plus " + std::to_string(b) + " miles in km?",
                            F::of(a) + F::of(b) * F::of(1609344, 1000000));
        }
        case 2: {
            const uint32_t cups = in(1, 4);
            // The drawn number is the denominator, so 1/4 cup is 48 / 4 = 12 teaspoons.
            return rational("How many teaspoons in 1/" + std::to_string(cups) + " cup?", F::of(48) / F::of(cups));
        }
        case 3: {
            const uint32_t a = in(1, 50), b = in(1, 50);
            // The minus sign belongs to the first number alone: negative 7 plus 3 is -4, not -10.
            return rational("what is negative " + std::to_string(a) + " plus " + std::to_string(b),
                            F::of(b) - F::of(a));
        }
        case 4: {
            // A multiple of 4 keeps the quarter whole: half of a half of 8 is 2. The first form
            // then also converts those 2 km to miles.
            const uint32_t a = 4 * in(1, 50);
            if (pick(2) == 0) {
                return rational("half of a half of " + std::to_string(a) + " km to miles",
                                F::of(a, 4) / F::of(1609344, 1000000));
            }
            return rational("What is half of a half of " + std::to_string(a) + "?", F::of(a, 4));
        }
        case 5: {
            const uint32_t n1 = in(1, 5), d1 = in(2, 9), n2 = in(1, 5), d2 = in(2, 9);
            // Each fraction is one operand. 1/2 divided by 3/4 is 2/3, whereas reading the slashes
            // strictly from left to right would give 1/24.
            return rational("What is " + std::to_string(n1) + "/" + std::to_string(d1) + " divided by " +
                                std::to_string(n2) + "/" + std::to_string(d2) + "?",
                            F::of(n1, d1) / F::of(n2, d2));
        }
        case 6: {
            const uint32_t a = in(10, 99), b = in(3, 9);
            return rational("remainder of " + std::to_string(a) + " divided by " + std::to_string(b),
                            F::of(a % b));
        }
        case 7: {
            const uint32_t a = in(10, 99), b = in(3, 9);
            // Unsigned integer division drops the remainder, which is rounding down: 47 divided by
            // 5 gives 9.
            return rational(std::to_string(a) + " divided by " + std::to_string(b) + ", rounded down", F::of(a / b));
        }
        case 8: {
            // an odd divisor leaves no tie to round
            const uint32_t a = in(10, 99), b = 2 * in(1, 4) + 1;
            // Adds a half before truncating, in whole numbers: floor(a/b + 1/2) equals (2a + b) /
            // (2b). For 18 and 5 that is 41 / 10 = 4, and for 17 and 5 it is 39 / 10 = 3.
            const uint32_t nearest = (2 * a + b) / (2 * b);
            return rational(std::to_string(a) + " divided by " + std::to_string(b) +
                                ", rounded to the nearest whole number",
                            F::of(nearest));
        }
        case 9: {
            const uint32_t a = in(1, 20), b = in(1, 20);
            return rational("I have " + std::to_string(a) + " apples and buy " + std::to_string(b) +
                                " more, how many do I have?",
                            F::of(a + b));
        }
        case 10: {
            const uint32_t a = in(2, 9), b = in(2, 24);
            return rational("I have " + std::to_string(a) + " boxes with " + std::to_string(b) +
                                " eggs each, how many eggs?",
                            F::of(a * b));
        }
        case 11: {
            const uint32_t a = in(10, 100), b = in(10, 200);
            // The change is measured against the starting number, which is at least 10 and so
            // never a zero divisor. A fall comes out negative: from 50 to 40 is -20.
            return rational("What is the percentage change from " + std::to_string(a) + " to " + std::to_string(b) + "?",
                            (F::of(b) - F::of(a)) / F::of(a) * F::of(100));
        }
        case 12: {
            const uint32_t p = in(2, 12), a = in(10, 400);
            return rational("What is " + std::to_string(p) + "% sales tax on " + dollars(a) + "?",
                            F::of(p * a, 100));
        }
        case 13: {
            const uint32_t p = in(10, 25), a = in(10, 200);
            return rational("How much is the " + std::to_string(p) + "% tip on a " + dollars(a) + " bill?",
                            F::of(p * a, 100));
        }
        case 14: {
            const uint32_t p = in(1, 9), a = 100 * in(1, 50);
            return rational("How much interest is " + std::to_string(p) + "% per year on " + dollars(a) + "?",
                            F::of(p * a, 100));
        }
        case 15: {
            // The budget is never below the price, so at least one ticket can be bought. In the
            // envelope form the same draw serves as a count instead of a price.
            const uint32_t price = in(2, 20), budget = in(20, 200);
            if (pick(2) == 0) {
                // a count and a sum of money that ask for no budget
                return rational("I have " + std::to_string(price) + " envelopes with " + dollars(budget) +
                                    " each, how much money do I have?",
                                F::of(price * budget));
            }
            // Tickets are whole, so the quotient is cut: $50 at $7 each buys 7.
            return rational("How many " + dollars(price) + " tickets can I buy with " + dollars(budget) + "?",
                            F::of(budget / price));
        }
        case 16: {
            uint32_t n = in(2, 200);
            const uint32_t r = static_cast<uint32_t>(std::sqrt(static_cast<double>(n)));
            // A perfect square is moved up by one, since from 4 on the number after a square is
            // not itself a square. 49 becomes 50, which keeps every root in this case irrational.
            n += r * r == n ? 1 : 0;
            quantity_prompt q{ "What is the square root of " + std::to_string(n), {}, true, std::sqrt(whole(n)) };
            // No fraction equals this root, so the exact value is marked invalid and just the
            // approximation counts.
            q.value.valid = false;
            return q;
        }
        case 17: {
            const uint32_t a = in(1, 500);
            // Fahrenheit below 32 gives a negative answer: 5 becomes -27 * 5/9 = -15.
            return pick(2) == 0 ? rational(std::to_string(a) + " km to miles", F::of(a) / F::of(1609344, 1000000))
                                : rational(std::to_string(a) + " fahrenheit to celsius",
                                           (F::of(a) - F::of(32)) * F::of(5, 9));
        }
        case 18: {
            // The range crosses the 64-bit limit on purpose of size: 20! still fits, 21! and 22!
            // do not.
            const uint32_t n = in(15, 22);
            F v = F::of(1);
            for (uint32_t k = 2; k <= n; ++k) {
                v = v * F::of(k);
            }
            return rational(std::to_string(n) + "!", v);
        }
        default: {
            const uint32_t a = in(1, 9), b = in(1, 9), c = in(1, 9), d = in(1, 9);
            // a comma before one digit is a decimal comma, not a thousands one
            return rational(std::to_string(a) + "," + std::to_string(b) + " + " + std::to_string(c) + "," +
                                std::to_string(d),
                            F::of(a * 10 + b, 10) + F::of(c * 10 + d, 10));
        }
    }
}
