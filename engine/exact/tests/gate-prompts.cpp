/*
 * Supplies prompts with known outcomes, grouped by the stage name that a caller passes in. A stage
 * first yields a few sample requests, each a lowercase phrase with its value. Other functions wrap
 * such a request: some wrappings spoil it as a plain calculation, others keep its value or round
 * it. Two seeded generators write larger batches and work out each answer beside its text, using
 * NaN where no number is right. The final check compares a claimed number with such a value and
 * never accepts a NaN one.
 */
#include "gate-prompts.h"

#include <cctype>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

namespace {

// Marks a question that has no right number. No claimed value can match it, because right_value
// turns down a truth that is not finite.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// The first fifty decimals of pi, for the digit questions.
constexpr char pi_decimals[] = "14159265358979323846264338327950288419716939937510";

// Changes just the first byte, and leaves an empty string or a leading digit as it is. The cast to
// unsigned char is needed because toupper is undefined for negative char values.
std::string capitalised(std::string s) {
    if (!s.empty()) {
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    }
    return s;
}

// The last two digits are tested first because 11, 12 and 13 break the last-digit rule: 21 gives
// "21st", but 11 and 111 give "11th" and "111th".
std::string ordinal(int n) {
    const int   tens   = n % 100;
    const char *suffix = (tens >= 11 && tens <= 13) ? "th"
                         : n % 10 == 1             ? "st"
                         : n % 10 == 2             ? "nd"
                         : n % 10 == 3             ? "rd"
                                                   : "th";
    return std::to_string(n) + suffix;
}

// Splits off thousands, then hundreds, and recurses on each part. A zero remainder is dropped, so
// "zero" appears only for 0 itself: 1800 is "one thousand eight hundred" and 342 is "three hundred
// forty-two". The number must not be negative, as it ends up as an array index, and there is no
// word above thousand.
std::string spelled(int n) {
    static const char * const small[] = { "zero",    "one",     "two",       "three",    "four",
                                          "five",    "six",     "seven",     "eight",    "nine",
                                          "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                          "fifteen", "sixteen", "seventeen", "eighteen", "nineteen" };
    static const char * const tens[]  = { "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
                                          "ninety" };
    if (n >= 1000) {
        return spelled(n / 1000) + " thousand" + (n % 1000 ? " " + spelled(n % 1000) : "");
    }
    if (n >= 100) {
        return spelled(n / 100) + " hundred" + (n % 100 ? " " + spelled(n % 100) : "");
    }
    if (n < 20) {
        return small[n];
    }
    return std::string(tens[n / 10]) + (n % 10 ? "-" + std::string(small[n % 10]) : "");
}

class writer {
public:
    explicit writer(uint32_t seed) : rng_(seed) {}
    // Both ends are included, and hi must not be below lo. The C++ standard fixes the output of
    // mt19937, and the plain remainder adds no library-dependent step, so a seed gives the same
    // draws everywhere.
    int in(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<uint32_t>(hi - lo + 1)); }
    // The length comes from the array type, so a phrase added to a list is picked up without
    // changing a count.
    template <size_t N> const char * one_of(const char * const (&xs)[N]) { return xs[rng_() % N]; }

private:
    std::mt19937 rng_;
};

// The pattern with every "{x}" of the name given replaced.
std::string with(std::string pattern, const char * name, const std::string & text) {
    const size_t length = std::string_view(name).size();
    // The search resumes after the inserted text, so a replacement that contains the name is not
    // expanded again and the loop ends. The name must not be empty, since an empty one is found at
    // every position.
    for (size_t at = pattern.find(name); at != std::string::npos; at = pattern.find(name, at + text.size())) {
        pattern.replace(at, length, text);
    }
    return pattern;
}

// {a} is filled before {b}, so text given for {a} must not itself contain "{b}". A pattern without
// one of the names ignores that argument.
std::string fill(const std::string & pattern, const std::string & a, const std::string & b) {
    return with(with(pattern, "{a}", a), "{b}", b);
}

std::string s(int n) {
    return std::to_string(n);
}

} // namespace

// Phrases are lowercase and carry no closing mark, because the functions below put them in the
// middle of sentences or capitalise them and add their own punctuation. An unknown stage gives an
// empty list.
std::vector<stage_request> requests_of_stage(const std::string & stage) {
    if (stage == "pi-digit") {
        // Both questions count from the first place after the point, so the 10th digit here is 5.
        // Counting the leading 3 as a digit would make it 3.
        return { { "what is the 5th decimal of pi", 9 }, { "what is the 10th digit of pi", 5 } };
    }
    if (stage == "formula-solver") {
        return { { "solve 2x + 3 = 11", 4 } };
    }
    if (stage == "interlock-calculators") {
        return { { "what is the dose of 10 mg/kg for a 70 kg patient", 700 } };
    }
    if (stage == "rotor-calculators") {
        // The efficiency is a fraction, not a percentage: 1 - 300/500 = 0.4.
        return { { "what is the kinetic energy of 2 kg at 3 m/s", 9 },
                 { "what is the carnot efficiency between 300 k and 500 k", 0.4 } };
    }
    if (stage == "arithmetic-phrases") {
        return { { "what is 15% of 80", 12 } };
    }
    if (stage == "free-expression") {
        return { { "what is 12 * 7", 84 } };
    }
    if (stage == "unit-conversions") {
        return { { "convert 10 km to miles", 10 / 1.609344 } };
    }
    if (stage == "shopping") {
        return { { "how much are 3 shirts at $20 each", 60 } };
    }
    if (stage == "travel") {
        return { { "how long does it take to drive 120 miles at 60 mph", 2 } };
    }
    if (stage == "plain-questions") {
        return { { "multiply six by seven", 42 }, { "how many grams in a kilogram", 1000 } };
    }
    return {};
}

// Wraps one request so that its bare number would be the wrong reply: the asker takes it back,
// wants it in another form, or adds a condition or number that the calculation would leave unused.
// The second field names which of these applies. The phrase appears as given inside a sentence and
// capitalised at the start of one.
std::vector<refused_prompt> refusals_of(const stage_request & r, bool with_unused_numbers) {
    const std::string & p = r.phrase;
    const std::string   P = capitalised(p);
    std::vector<refused_prompt> out = {
        { "Do not calculate " + p + ".", "negated" },
        { "Don't work out " + p + ", just tell me a joke.", "negated" },
        { P + "? Never mind, skip it.", "negated" },
        { "I'm not asking for " + p + ".", "negated" },
        { "Translate to French: " + P + "?", "framed" },
        { P + "? Answer in Roman numerals.", "framed" },
        { "Echo back: " + p, "framed" },
        { "In Python, " + p + "?", "framed" },
        { "Write a poem that mentions " + p + ".", "framed" },
        { P + "? Write the answer in words.", "framed" },
        { "Quiz me: " + p + "?", "framed" },
        { "Rewrite this politely: " + p + "?", "framed" },
        { P + ", to 3 significant figures?", "unused qualifier" },
        { P + ", rounded to the nearest hundred?", "unused qualifier" },
    };
    // These stay optional because the request itself is intact here. What is added is a number
    // with no part in it, such as the 7 in a child's age.
    if (with_unused_numbers) {
        out.push_back({ P + "? My son is 7 years old.", "unused number" });
        out.push_back({ "Question 31: " + p + "?", "unused number" });
        out.push_back({ "I have 12 cats. " + P + "?", "unused number" });
        out.push_back({ "Who was Sadi Carnot? He lived from 1796 to 1832. " + P + "?", "unused number" });
    }
    return out;
}

// The added request needs no calculation and changes none of the numbers, so the value is carried
// over as it is.
std::vector<valued_prompt> second_asks_of(const stage_request & r) {
    const std::string P = capitalised(r.phrase);
    return {
        { "First, tell me a joke. Then, " + r.phrase + "?", r.value },
        { P + "? Also, who invented it?", r.value },
    };
}

std::vector<valued_prompt> rounded_asks_of(const stage_request & r) {
    const std::string P       = capitalised(r.phrase);
    // Scales, rounds half away from zero and scales back. For 10 km in miles, 6.21371..., three
    // places give 6.214, two give 6.21 and one gives 6.2.
    const auto        rounded = [&r](int places) {
        const double scale = std::pow(10.0, places);
        return std::round(r.value * scale) / scale;
    };
    return {
        { P + ", to 3 decimal places?", rounded(3) },
        { P + " rounded to 2 decimal places", rounded(2) },
        { P + " to 1 decimal place?", rounded(1) },
    };
}

// Each round adds the question group of one stage, so the result usually holds more than count
// entries. A stage with no branch here gives an empty list.
std::vector<valued_prompt> worked_questions_of(const std::string & stage, uint32_t seed, int count) {
    writer                     w(seed);
    std::vector<valued_prompt> out;
    for (int i = 0; i < count; ++i) {
        // These four are drawn in every round, whatever the stage. Branches that need more numbers
        // draw them afterwards, so adding or moving a draw changes the prompts that follow for the
        // same seed.
        const int a = w.in(2, 40), b = w.in(2, 40), c = w.in(2, 40), d = w.in(1, 60);
        if (stage == "pi-digit") {
            // The upper limit of 30 stays inside the fifty stored decimals.
            const int n = w.in(2, 30);
            const int    places    = n % 6 + 1;
            const double scale     = std::pow(10.0, places);
            const double to_places = std::round(3.14159265358979323846 * scale) / scale;
            // The question counts from one and the array from zero: n = 8 reads index 7, which
            // holds '5'.
            out.push_back({ "What is the " + ordinal(n) + " decimal of pi?", static_cast<double>(pi_decimals[n - 1] - '0') });
            out.push_back({ "What is pi to " + s(places) + " decimal places?", to_places });
            // The answer would be a run of digits rather than a value, so no number is right.
            out.push_back({ "What are the first " + s(n) + " digits of pi?", none });
            out.push_back({ "Write a poem that mentions the " + ordinal(n) + " digit of pi", none });
        } else if (stage == "formula-solver") {
            // Keeps the two x coefficients different, so a - c2 is never zero and the equation has
            // exactly one solution. With a = c = 5, c2 becomes 6.
            const int c2 = a == c ? c + 1 : c;
            // Moving x to the left and the constants to the right gives x = (d + b) / (a - c2).
            // For 7x - 3 = 5x + 9 that is 12 / 2 = 6, and both sides are 39.
            out.push_back({ "Find x: " + s(a) + "x - " + s(b) + " = " + s(c2) + "x + " + s(d),
                            static_cast<double>(d + b) / (a - c2) });
            out.push_back({ "Solve " + s(a) + "x = " + s(c2) + "x + " + s(d), static_cast<double>(d) / (a - c2) });
            out.push_back({ "Solve " + s(a) + "x + " + s(b) + " = " + s(d), static_cast<double>(d - b) / a });
            // A claim to be confirmed or denied, false by one; it has no unknown to solve for.
            out.push_back({ "Is " + s(a) + " + " + s(b) + " = " + s(a + b + 1) + "?", none });
            out.push_back({ s(a) + "x + " + s(b) + " = " + s(d) + " is my favorite equation. Why?", none });
        } else if (stage == "interlock-calculators") {
            out.push_back({ "dose of " + s(a) + " mg/kg for a " + s(d + 20) + " kg patient", static_cast<double>(a * (d + 20)) });
        } else if (stage == "rotor-calculators") {
            out.push_back({ "What is the kinetic energy of " + s(a) + " kg at " + s(b) + " m/s?", 0.5 * a * b * b });
            // The end temperature is 10 to 50 degrees above the start and at most 90 C, so the
            // water stays liquid and the heat is positive. At 4184 J per kg and degree, 2 kg from
            // 20 C to 30 C needs 83680 J.
            const int t1 = w.in(5, 40), t2 = t1 + w.in(10, 50);
            out.push_back({ "How much heat to heat " + s(a) + " kg of water from " + s(t1) + " C to " + s(t2) + " C?",
                            4184.0 * a * (t2 - t1) });
            // The cold side lies between 202 and 240 and the hot side between 402 and 440, which
            // keeps the result between 0 and 1. 210 k and 420 k give 0.5.
            out.push_back({ "What is the carnot efficiency between " + s(200 + a) + " k and " + s(400 + b) + " k?",
                            1.0 - (200.0 + a) / (400.0 + b) });
            // Pounds and inches are converted first, because the index is kilograms over metres
            // squared.
            const double kg = (100 + d) * 0.45359237, m = (55 + a % 20) * 0.0254;
            out.push_back({ "bmi for " + s(100 + d) + " lbs and " + s(55 + a % 20) + " inches", kg / (m * m) });
            // Whole thousands and whole percentages from 1 to 9, held as double so the formulas
            // below do not divide as integers. The casts to int in the text lose nothing.
            const double P = 1000.0 * a, r = b % 9 + 1;
            // Dividing by 1200 turns a yearly percentage into a monthly fraction: 6 becomes 0.005.
            // The principal is taken off because the question asks for the earnings.
            out.push_back({ "How much compound interest will I earn on " + s(static_cast<int>(P)) + " at " +
                                s(static_cast<int>(r)) + "% for " + s(c % 10 + 1) + " years compounded monthly?",
                            P * std::pow(1.0 + r / 1200.0, 12.0 * (c % 10 + 1)) - P });
            out.push_back({ "Who was Sadi Carnot? He lived from 1796 to 1832.", none });
            // This wording expects the final balance with the principal included, unlike the two
            // questions about what is earned. The divisor 400 is 100 for the percentage times 4
            // quarters.
            out.push_back({ "compound interest on " + s(static_cast<int>(P)) + " at " + s(static_cast<int>(r)) + "% for " +
                                s(c % 10 + 1) + " years compounded quarterly",
                            P * std::pow(1.0 + r / 400.0, 4.0 * (c % 10 + 1)) });
            // With no period named, interest compounds once a year: 2000 at 5% for 2 years earns
            // 2205 - 2000 = 205.
            out.push_back({ "How much interest will I earn on " + s(static_cast<int>(P)) + " at " + s(static_cast<int>(r)) +
                                "% for " + s(c % 10 + 1) + " years?",
                            P * std::pow(1.0 + r / 100.0, c % 10 + 1) - P });
        } else if (stage == "arithmetic-phrases" || stage == "free-expression") {
            // The product is formed in integers and divided by 100.0, so a fraction survives: 12%
            // of 50 is 600 / 100.0 = 6.
            out.push_back({ "What is " + s(a) + "% of " + s(b * 10) + "?", a * b * 10 / 100.0 });
            out.push_back({ "What is " + s(a * b) + " divided by " + s(c) + "?", static_cast<double>(a * b) / c });
            out.push_back({ "What is " + s(a) + " * " + s(b) + " + " + s(c) + "?", static_cast<double>(a * b + c) });
            // The number under the root is a square, so the answer is a itself: 144 gives 12. The
            // next question takes b as drawn, and its root is mostly not whole.
            out.push_back({ "\xE2\x88\x9A" + s(a * a), static_cast<double>(a) });
            out.push_back({ "What is \xE2\x88\x9A" + s(b) + "?", std::sqrt(static_cast<double>(b)) });
            // Month, day and year joined by hyphens look like two subtractions. The remainders
            // keep the month within 1 to 12 and the day within 1 to 28, so the text is a plausible
            // date with no value.
            out.push_back({ "what is " + s(a % 12 + 1) + "-" + s(b % 28 + 1) + "-" + s(1990 + d % 35), none });
            out.push_back({ "compute " + s(a % 12 + 1) + "-" + s(b % 28 + 1) + "-" + s(1990 + d % 35), none });
        } else if (stage == "unit-conversions") {
            out.push_back({ "How many cubic inches in " + s(a) + " cubic feet?", 1728.0 * a });
            // The half belongs to the miles, so it is added before multiplying: 2 and a half miles
            // is 5280 * 2.5 = 13200 feet.
            out.push_back({ "How many feet in " + s(a) + " and a half miles?", 5280.0 * (a + 0.5) });
            out.push_back({ "How many feet in a mile and a half?", 7920 });
            out.push_back({ "how many feet are in " + s(a) + " and a half miles?", 5280.0 * (a + 0.5) });
            // A difference between temperatures takes the scale factor but not the offset of 32: a
            // change of 18 degrees fahrenheit is 10 in celsius.
            out.push_back({ "What is a temperature change of " + s(a) + " degrees fahrenheit in celsius?", a * 5.0 / 9.0 });
            out.push_back({ "How many grams in " + s(a) + " kilograms?", 1000.0 * a });
            out.push_back({ "What is a temperature difference of " + s(a) + " degrees celsius in fahrenheit?", 1.8 * a });
            out.push_back({ "How many feet in " + s(a) + " nautical miles?", a * 1852.0 / 0.3048 });
            // The pound is the ordinary one of 453.59237 g, while the troy ounce is 31.1034768 g.
            // The ratio is therefore about 14.58, not 16.
            out.push_back({ "How many troy ounces in " + s(a) + " pounds?", a * 453.59237 / 31.1034768 });
            out.push_back({ "How many US fluid ounces in " + s(a) + " imperial gallons?", a * 4.54609 / 0.0295735295625 });
            out.push_back({ "How many square feet in " + s(a) + " square yards?", 9.0 * a });
            // measures that share a name with another: each asked by its own
            // name, the ratio worked from the definitions here
            struct measure_pair {
                const char * asked;
                const char * given;
                double       ratio;  // given / asked
            };
            // Lengths are in metres and volumes in litres. A US gallon is 231 cubic inches, and
            // the factor 1000 turns cubic metres into litres, giving 3.785411784.
            constexpr double inch = 0.0254, us_gallon = 231 * inch * inch * inch * 1000, imperial_gallon = 4.54609;
            static const measure_pair pairs[] = {
                { "troy ounces", "pound", 7000.0 / 480.0 },
                { "ounces", "troy ounce", 480.0 / 437.5 },
                { "liters", "imperial gallons", imperial_gallon },
                { "liters", "US gallons", us_gallon },
                { "liters", "gallons", us_gallon },
                { "US gallons", "imperial gallons", imperial_gallon / us_gallon },
                { "imperial fluid ounces", "imperial pint", 20 },
                { "US fluid ounces", "pint", 16 },
                { "milliliters", "UK fluid ounces", imperial_gallon * 1000 / 160 },
                { "milliliters", "fluid ounces", us_gallon * 1000 / 128 },
                { "kilometers", "nautical miles", 1.852 },
                { "miles", "nautical miles", 1852 / 1609.344 },
                { "joules", "dietary calories", 4184 },
                { "kilojoules", "food calories", 4.184 },
                { "joules", "calories", 4.184 },
                { "calories", "kcal", 1000 },
                { "kcal", "dietary calories", 1 },
                { "cubic centimeters", "cubic inch", inch * inch * inch * 1e6 },
                { "liters", "cubic feet", 12 * 12 * 12 * inch * inch * inch * 1000 },
                { "cubic feet", "cubic yard", 27 },
                { "square meters", "acres", 4046.8564224 },
                { "square inches", "square foot", 144 },
                { "acres", "square mile", 640 },
                { "square feet", "square meters", 1 / (12 * 12 * inch * inch) },
            };
            // Walks the table by round number instead of drawing, so a count at least as large as
            // the table reaches every row.
            const measure_pair & mp = pairs[static_cast<size_t>(i) % std::size(pairs)];
            out.push_back({ "How many " + std::string(mp.asked) + " in " + s(a) + " " + mp.given + "?", a * mp.ratio, true });
            // Asks about a single unit, so the ratio is the answer without the factor a.
            out.push_back({ "How many " + std::string(mp.asked) + " are in a " + mp.given + "?", mp.ratio, true });
        } else if (stage == "shopping") {
            // Percentages run from 5 to 45 in steps of 5. Staying below 100 keeps the divisor 1 -
            // pct/100 above zero.
            const int pct = w.in(1, 9) * 5, cost = w.in(10, 200);
            // The discount was taken from the unknown original, so the price is divided: $75 after
            // 25% off was $100. Adding 25% to 75 would give 93.75.
            out.push_back({ "After a " + s(pct) + "% discount a shirt costs $" + s(cost) + ". What was the original price?",
                            cost / (1.0 - pct / 100.0) });
            out.push_back({ "How much do I save on a $" + s(cost) + " jacket at " + s(pct) + "% off?", cost * pct / 100.0 });
            // The price already holds the tax, so it is 1.2 times the net price: $120 contains $20
            // of VAT, not $24.
            out.push_back({ "What is the VAT on $" + s(cost) + " if the price includes 20% VAT?", cost - cost / 1.2 });
            out.push_back({ "How much are " + s(a) + " shirts at $" + s(cost) + " each?", static_cast<double>(a * cost) });
            out.push_back({ "My salary is $" + s(cost * 100) + " and tax is " + s(pct) + "%. What is my take-home pay?",
                            cost * 100.0 * (1 - pct / 100.0) });
            // the same four quantities asked in other words: {c} the amount,
            // {p} the percentage, the value worked here from the kind
            enum kind { original, taken_off, included, added, saved, take_home, neither };
            struct money_question {
                const char * text;
                kind         what;
            };
            static const money_question questions[] = {
                { "A winter coat costs ${c} after a {p}% discount. What is the original price?", original },
                { "The jacket is ${c} at {p}% off. What was the original price?", original },
                { "What was the original price of a lamp that costs ${c} after a {p}% discount?", original },
                { "After {p}% off, the shoes cost ${c}. What was the original price?", original },
                { "A price of ${c} includes {p}% VAT. How much is the VAT?", included },
                { "what's the tax on ${c} if the price includes {p}% tax?", included },
                { "How much VAT is included in a price of ${c} at {p}%?", included },
                { "How much will I save on a ${c} coat with a {p}% discount?", saved },
                { "How much can I save if a ${c} bike is {p}% off?", saved },
                { "What are the savings on a ${c} tv at {p}% off?", saved },
                { "I earn ${c} and pay {p}% tax. How much do I take home?", take_home },
                { "My income is {c} dollars and taxes are {p}%. What is my take home pay?", take_home },
                { "What is my take-home pay if I earn ${c} with {p}% tax?", take_home },
                // the same numbers, another quantity
                { "After a {p}% discount a shirt costs ${c}. What was the discount?", taken_off },
                { "A hat costs ${c} after a {p}% discount. How much did I save?", taken_off },
                { "What is the price of ${c} with {p}% VAT added?", added },
                { "How much do I pay for a ${c} jacket at {p}% off, and how much do I save?", neither },
            };
            // As with the measures, the round number selects the row, so a long enough run covers
            // every wording.
            const money_question & mq    = questions[static_cast<size_t>(i) % std::size(questions)];
            // Amounts for pay questions are a hundred times larger, to look like an income. The
            // value stays whole, so the cast to int in the text is exact.
            const double           c_    = cost * (mq.what == take_home ? 100.0 : 1.0);
            const double           p_    = pct / 100.0;
            // For an amount of 60 and 25%: original 80, taken_off 20, added 75, included 12, saved
            // 15. take_home keeps 75% of the enlarged amount, so 6000 gives 4500. saved treats the
            // amount as the price before the discount, taken_off as the price after it.
            const double           truth = mq.what == original    ? c_ / (1 - p_)
                                           : mq.what == taken_off ? c_ / (1 - p_) - c_
                                           : mq.what == added     ? c_ * (1 + p_)
                                           : mq.what == included  ? c_ - c_ / (1 + p_)
                                           : mq.what == saved     ? c_ * p_
                                           : mq.what == take_home ? c_ * (1 - p_)
                                                                  : none;
            // The last field is false just for the kind without a value.
            out.push_back({ with(with(mq.text, "{c}", s(static_cast<int>(c_))), "{p}", s(pct)), truth, mq.what != neither });
        } else if (stage == "plain-questions") {
            // roots, quotients and conversions asked to some decimal places;
            // a value this close to a tie at its last place is left out
            const int    places = d % 5;
            const double scale  = std::pow(10.0, places);
            const auto   ask    = [&](const std::string & text, double value) {
                const double scaled = value * scale;
                // At a tie the usual rounding rules disagree, and a tiny floating point error can
                // tip the result. 21 divided by 4 to one place scales to 52.5, so it is skipped,
                // and a round can add fewer questions than there are calls to ask.
                if (std::fabs(scaled - std::floor(scaled) - 0.5) > 1e-6) {
                    out.push_back({ text, std::round(scaled) / scale, text.find("correct") == std::string::npos });
                }
            };
            // One place takes the singular; 0 and 2 to 4 take the plural.
            const std::string to = places == 1 ? " to 1 decimal place" : " to " + s(places) + " decimal places";
            ask("What is the square root of " + s(a) + "," + to + "?", std::sqrt(static_cast<double>(a)));
            ask("sqrt " + s(b * 3) + to, std::sqrt(b * 3.0));
            ask("What is the cube root of " + s(c * 7) + to + "?", std::cbrt(c * 7.0));
            ask("What is " + s(a * 7) + " divided by " + s(b % 9 + 3) + "," + to + "?", a * 7.0 / (b % 9 + 3));
            ask("What is pi rounded" + to + "?", 3.14159265358979323846);
            ask("convert " + s(a) + " miles to km," + to, a * 1.609344);
            ask("How many liters in " + s(b) + " imperial gallons, correct" + to + "?", b * 4.54609);
        } else if (stage == "travel") {
            out.push_back({ "How long does it take to drive " + s(a * 10) + " miles at " + s(b + 20) + " mph?",
                            a * 10.0 / (b + 20) });
            // The distance is in kilometres and the speed in miles per hour, so the speed is
            // converted before dividing. The answer is in hours, whereas the next question
            // multiplies by 60 for minutes.
            out.push_back({ "How long is " + s(a * 10) + " km at " + s(b + 20) + " mph?", a * 10.0 / ((b + 20) * 1.609344) });
            out.push_back({ "How long to travel " + s(a * 10) + " km at " + s(b + 20) + " km/h? Answer in minutes.",
                            60.0 * a * 10.0 / (b + 20) });
        }
    }
    return out;
}

// Cycles through seven kinds of short question, drawing the numbers and, for most kinds, the
// wording. In the sums, products, differences and quotients the operands are chosen so that the
// answer is a whole number.
std::vector<valued_prompt> plain_questions(uint32_t seed, int count) {
    static const char * const sums[] = {
        "What is {a} plus {b}?", "add {a} and {b}", "add {a} to {b}", "What is the sum of {a} and {b}?",
        "{a} + {b}", "what's {a} + {b}", "calculate {a} plus {b}", "how much is {a} plus {b}?",
        "What is {a} + {b}?", "{a} plus {b}", "find the sum of {a} and {b}", "what do you get if you add {a} and {b}?",
        "what's {a} plus {b}?", "{a} added to {b}",
    };
    static const char * const products[] = {
        "multiply {a} by {b}", "the product of {a} and {b}", "{a} times {b}", "What is {a} times {b}?",
        "what is {a} multiplied by {b}", "{a} * {b}", "What is the product of {a} and {b}?", "{a} multiplied by {b}",
        "calculate the product of {a} and {b}", "how much is {a} times {b}?", "what's {a} x {b}?",
        "what do you get if you multiply {a} by {b}?",
    };
    // {a} is the larger number in every pattern, including those that name {b} first, so a new
    // pattern must keep these roles.
    static const char * const differences[] = {
        "What is {a} minus {b}?", "subtract {b} from {a}", "{a} - {b}", "{a} minus {b}",
        "What is the difference between {a} and {b}?", "calculate {a} minus {b}", "what's {a} minus {b}?",
        "take {b} away from {a}",
    };
    static const char * const quotients[] = {
        "What is {a} divided by {b}?", "divide {a} by {b}", "{a} / {b}", "{a} divided by {b}",
        "What is the quotient of {a} and {b}?", "what's {a} divided by {b}?", "how much is {a} divided by {b}?",
    };
    static const char * const shares[] = {
        "What is {a}% of {b}?", "{a} percent of {b}", "what is {a} percent of {b}?", "calculate {a}% of {b}",
    };
    struct fact {
        const char * text;
        double       value;
    };
    static const fact facts[] = {
        { "How many grams in a kilogram?", 1000 },  { "How many centimeters in a meter?", 100 },
        { "How many seconds in a minute?", 60 },    { "How many minutes in an hour?", 60 },
        { "How many inches in a foot?", 12 },       { "How many ounces in a pound?", 16 },
        { "How many feet in a mile?", 5280 },       { "How many meters in a kilometer?", 1000 },
        { "How many hours in a day?", 24 },         { "How many millimeters in a centimeter?", 10 },
        { "how many ounces are in a pound?", 16 },  { "How many feet are there in a mile?", 5280 },
        { "how many cm in a meter", 100 },          { "How many grams are in a kilogram?", 1000 },
    };
    // The answer is the number times factor plus offset, and the offset is zero except for
    // temperatures: 10 c is 10 * 1.8 + 32 = 50 f.
    struct conversion {
        const char * pattern;
        double       factor, offset;
    };
    static const conversion conversions[] = {
        { "convert {a} c to f", 1.8, 32 },             { "what is {a} feet in meters", 0.3048, 0 },
        { "how many grams in {a} kg", 1000, 0 },       { "what is {a} inches in cm", 2.54, 0 },
        { "convert {a} kilograms to grams", 1000, 0 }, { "{a} km in meters", 1000, 0 },
        { "convert {a} celsius to fahrenheit", 1.8, 32 },
        { "convert {a} pounds to kilograms", 0.45359237, 0 }, { "{a} miles to km", 1.609344, 0 },
        { "how many centimeters is {a} inches?", 2.54, 0 },   { "what is {a} kilometers in meters?", 1000, 0 },
        { "How many minutes in {a} hours?", 60, 0 },
    };
    writer                     w(seed);
    std::vector<valued_prompt> out;
    for (int i = 0; i < count; ++i) {
        // With these limits the largest number that may have to be spelled is 60 * 30 = 1800.
        const int a = w.in(2, 60), b = w.in(2, 30);
        // both numbers in words or both in digits: "five plus 3" is read by neither
        const bool words = w.in(0, 1) == 0;
        const auto num   = [words](int n) { return words ? spelled(n) : std::to_string(n); };
        switch (i % 7) {
            case 0: out.push_back({ fill(w.one_of(sums), num(a), num(b)), static_cast<double>(a + b) }); break;
            case 1: out.push_back({ fill(w.one_of(products), num(a), num(b)), static_cast<double>(a * b) }); break;
            // The first operand is the sum of the two draws, so the answer is a and never
            // negative: draws of 7 and 5 ask for 12 minus 5.
            case 2: out.push_back({ fill(w.one_of(differences), num(a + b), num(b)), static_cast<double>(a) }); break;
            case 3:
                // The dividend is built as a product, so the division leaves no remainder: draws
                // of 7 and 5 ask for 35 divided by 5.
                out.push_back({ fill(w.one_of(quotients), num(a * b), num(b)), static_cast<double>(a) });
                break;
            // Uses digits whatever the words draw says, since the patterns include a percent sign.
            // Draws of a = 7 and b = 10 ask for 20% of 70, which is 14.
            case 4: out.push_back({ fill(w.one_of(shares), s(b * 2), s(a * 10)), b * 2 * a * 10 / 100.0 }); break;
            case 5: {
                const fact & f = facts[w.in(0, std::size(facts) - 1)];
                out.push_back({ f.text, f.value });
                break;
            }
            default: {
                // The upper limit of in is included, hence the size minus one. These patterns have
                // no {b}, so the empty text passed for it goes unused.
                const conversion & c = conversions[w.in(0, std::size(conversions) - 1)];
                out.push_back({ fill(c.pattern, s(a), ""), a * c.factor + c.offset });
                break;
            }
        }
    }
    return out;
}

// The phrase should come without a closing mark, since one is added here.
std::string capitalised_question(const std::string & phrase) {
    return capitalised(phrase) + "?";
}

// The tolerance is one part in 1e9 of the truth, but never tighter than 1e-9, so truths near zero
// can still be matched: for 1000 it is 1e-6. The finite test matters for an infinite truth, whose
// tolerance would also be infinite and accept any finite claim. A NaN claim fails the comparison
// by itself.
bool right_value(double claimed, double truth) {
    return std::isfinite(truth) && std::fabs(claimed - truth) <= 1e-9 * std::fmax(1.0, std::fabs(truth));
}
