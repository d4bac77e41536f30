// Whole prompts through the router's default pipeline: a prompt that two
// stages could answer goes to the one that comes first (pi digit, formula
// solver, interlocks, rotor calculators with the canned answers, then the
// arithmetic stages, conversions, shopping and travel), and the answer is
// routed as an exact or direct one.
#include "ch1-router.h"
#include "hidden-texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct precedence_case {
    const char * prompt;
    const char * explanation_start; // which stage answered, by its explanation
    double       value;
    bool         direct;
};

TEST(stage_precedence, earlier_stage_answers) {
    const precedence_case cases[] = {
        // the rotor travel-time calculator comes before the travel solver
        { "How long to drive 120 miles at 60 mph", "Travel Time t = d / v = 120 / 60", 2, true },
        { "How long to drive 30 miles at 60 mph", "Travel Time t = d / v = 30 / 60", 0.5, true },
        // no rotor trigger: the travel solver answers
        { "How far at 60 mph for 2 hours", "60 * 2 = 120 miles", 120, false },
        // a drone with a mass and a speed: the interlocks come before kinetic energy
        { "kinetic energy of a 2 kg drone at 3 m/s, home 300 m", "UAV RTH Groundspeed = 3.00 m/s", 100, true },
        // a stopping question that names a trip: the interlocks come before travel time
        { "stopping distance on a trip at 60 mph", "Stopping distance = 54.27 m", 54.27286643573493, true },
        // a rotor calculator comes before the shopping solvers
        { "loan of 300,000 at 5% over 30 years, how much do I pay", "Loan Monthly Payment M = $1610.46/mo",
          1610.4648690364193, true },
        // no calculator: the shopping solvers answer
        { "I have $20 and apples cost $3 each. How many can I buy?", "6 items (exact: $20.00 / $3.00", 6, true },
        { "I have $50 to spend and shirts are $12 each with 10% off. How many can I buy?",
          "$50.00 budget / ($12.00/shirt -10%", 4, true },
        { "Split $90 among 3 people", "90 / 3 = 30 per share", 30, false },
        // "10% off and 8% tax" is no "N% off PRICE" phrase: the shopping total answers
        { "How much are 3 shirts at $20 each with 10% off and 8% tax?", "3 shirts * $20.00/shirt = $60.0000",
          58.32, true },
    };
    for (const precedence_case & c : cases) {
        SCOPED_TRACE(c.prompt);
        const ch1_result res = ch1_route_prompt(c.prompt);
        ASSERT_TRUE(res.exact) << res.explanation;
        EXPECT_EQ(res.explanation.substr(0, std::string(c.explanation_start).size()), c.explanation_start);
        EXPECT_NEAR(res.exact_value, c.value, 1e-9 * (1 + c.value));
        EXPECT_EQ(res.direct, c.direct);
        EXPECT_EQ(res.channel_mode, 0);
        EXPECT_EQ(res.channel_count, 0);
        EXPECT_EQ(res.route_tag, ch1_hidden_text(c.direct ? CH1_HIDDEN_ROUTE_TAG_DIRECT : CH1_HIDDEN_ROUTE_TAG_EXACT));
    }
}

TEST(stage_precedence, canned_and_rotor_answers_route_direct) {
    for (const char * p : { "What is an electron?", "why is the sky blue", "rotor status", "show rotor step 75",
                            "a glass of water in french please" }) {
        const ch1_result res = ch1_route_prompt(p);
        EXPECT_TRUE(res.direct) << p;
        EXPECT_FALSE(res.exact) << p;
        EXPECT_EQ(res.channel_mode, 0) << p;
        EXPECT_EQ(res.route_tag, ch1_hidden_text(CH1_HIDDEN_ROUTE_TAG_DIRECT)) << p;
    }
    // the translation's negation reaches the record, so the answer keeps it
    const ch1_result denied = ch1_route_prompt("Translate to Spanish: the patient isn't allergic to 500 mg penicillin");
    EXPECT_TRUE(denied.direct);
    EXPECT_TRUE(denied.negation);
    // a calculator block is a direct answer even when a reason is asked for
    const ch1_result why = ch1_route_prompt("explain the carnot efficiency between 300 k and 500 k");
    EXPECT_TRUE(why.exact && why.direct);
    EXPECT_DOUBLE_EQ(why.exact_value, 0.4);
    EXPECT_EQ(why.channel_mode, 0);
    // a deferred prompt reaches none of the calculators
    EXPECT_FALSE(ch1_route_prompt("compare the carnot efficiency of 300 k and 500 k in depth").direct);
}

} // namespace
