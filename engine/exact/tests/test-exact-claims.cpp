// Every exact value the analysis export claims must be the prompt's value.
// Generated questions in words and symbols, each with its value worked out
// exactly by the question writer, go through cv_g72_05 with no model loaded;
// declining (no exact value) is always allowed, a wrong claim never is.
#include "arithmetic-questions.h"
#include "corvane_llama_moe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct claim {
    bool        exact = false;
    double      value = 0.0;
    std::string cue;
};

claim analyse(const std::string & prompt) {
    std::array<char, 2048>  cue{};
    std::array<uint32_t, 8> codes{};
    std::array<double, 10>  stats{};
    const int32_t mode = cv_g72_05(prompt.c_str(), 0, 0, cue.data(), static_cast<int32_t>(cue.size()), codes.data(),
                                   stats.data());
    EXPECT_GE(mode, 0) << prompt;
    return { stats[2] != 0.0, stats[3], cue.data() };
}

// An exact claim holds an integer within 2^53 exactly, and any other value to
// within a few units in the last place of a double: the rounding of one
// division, never a digit that a reply shows. An integer beyond 2^53 has no
// double that holds it, so no claim of it is right.
bool claim_holds(double x, const exact_fraction & v) {
    constexpr long double two_53 = 9007199254740992.0L;
    const long double     truth  = v.approx();
    if (v.is_integer()) {
        return std::fabs(truth) <= two_53 && static_cast<long double>(x) == truth;
    }
    return std::fabs(static_cast<long double>(x) - truth) <= std::ldexp(std::fabs(truth), -50);
}

struct tally {
    int right = 0, declined = 0, wrong = 0, beyond_the_writer = 0;
    std::vector<std::string> wrong_examples;
};

std::string value_text(const exact_fraction & v) {
    if (!v.valid) {
        return v.too_large ? "(too large to judge)" : "(undefined)";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Lg", v.approx());
    return buf;
}

TEST(exact_claims, generated_questions_get_their_value_or_none) {
    constexpr uint32_t first_seed = 1, question_count = 5000;
    tally t;
    for (uint32_t seed = first_seed; seed < first_seed + question_count; ++seed) {
        const arithmetic_question q = arithmetic_question_writer(seed).next();
        const claim               c = analyse(q.text);
        if (!c.exact) {
            ++t.declined;
        } else if (!q.value.valid && q.value.too_large) {
            ++t.beyond_the_writer;
        } else if (q.value.valid && claim_holds(c.value, q.value)) {
            ++t.right;
        } else {
            ++t.wrong;
            if (t.wrong_examples.size() < 25) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", c.value);
                t.wrong_examples.push_back("seed " + std::to_string(seed) + ": \"" + q.text + "\" claimed " + buf +
                                           ", is " + value_text(q.value));
            }
        }
    }
    std::printf("exact claims over %u generated questions: %d right, %d declined, %d wrong, %d beyond the writer\n",
                question_count, t.right, t.declined, t.wrong, t.beyond_the_writer);
    for (const std::string & e : t.wrong_examples) {
        std::printf("  wrong: %s\n", e.c_str());
    }
    EXPECT_EQ(t.wrong, 0);
    // The check must not pass by declining everything.
    EXPECT_GT(t.right, static_cast<int>(question_count) / 2);
}

// The chat tab's own example and one prompt of each class that once got a
// wrong value marked exact, through the export the chat, command files and
// multi-leg turns share: the right value, or no exact value at all.
TEST(exact_claims, the_classes_that_were_wrong) {
    const struct {
        const char * prompt;
        bool         exact;
        double       value;
        const char * cue;  // the exact-value section of the cue, with exact
    } cases[] = {
        { "What is 15% of 80 plus 12?", true, 24,
          "Exact Verified Math (CH1/CH3): 15% * 80 + 12 = 24 (IEEE-754 exact)." },
        { "What's 45 plus 15% of 200?", true, 75, "45 + 15% * 200 = 75" },
        { "25% of 40 plus 25% of 80", true, 30, "25% * 40 + 25% * 80 = 30" },
        { "50% of 50% of 80", true, 20, "50% * 50% * 80 = 20" },
        { "1000 times 1.05 squared", true, 1102.5, "1000 * 1.05 ^ 2 = 1102.5" },
        { "7 squared plus 1", true, 50, "7 ^ 2 + 1 = 50" },
        { "1/4 of 100", true, 25, "1/4 * 100 = 25" },
        { "9007199254740993 + 1", false, 0, nullptr },
        { "170!", false, 0, nullptr },
        { "-500 celsius to kelvin", false, 0, nullptr },
    };
    for (const auto & c : cases) {
        SCOPED_TRACE(c.prompt);
        const claim got = analyse(c.prompt);
        EXPECT_EQ(got.exact, c.exact);
        if (c.exact) {
            EXPECT_EQ(got.value, c.value);
            EXPECT_NE(got.cue.find(c.cue), std::string::npos) << got.cue;
        } else {
            EXPECT_EQ(got.cue.find("Exact Verified"), std::string::npos) << got.cue;
        }
    }
}

} // namespace
