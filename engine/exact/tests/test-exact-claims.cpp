// Every exact value the analysis export claims must be the prompt's value.
// Generated questions in words and symbols, each with its value worked out
// exactly by the question writer, go through cv_g72_05 with no model loaded;
// declining (no exact value) is always allowed, a wrong claim never is.
#include "arithmetic-questions.h"
#include "everyday-prompts.h"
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
            // every question has its operation: a hint that it has none is false
            if (c.cue.find("without an operation") != std::string::npos) {
                ++t.wrong;
                t.wrong_examples.push_back("seed " + std::to_string(seed) + ": \"" + q.text + "\" told " + c.cue);
            }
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

// Numbers that are no question for a calculator, and requests not to
// calculate: no exact value for any of them.
TEST(exact_claims, prompts_that_ask_no_arithmetic_get_no_value) {
    constexpr uint32_t first_seed = 1, prompt_count = 3000;
    int                claims = 0;
    std::vector<std::string> examples;
    for (uint32_t seed = first_seed; seed < first_seed + prompt_count; ++seed) {
        const std::string p = everyday_prompt_writer(seed).no_arithmetic();
        const claim       c = analyse(p);
        if (c.exact) {
            ++claims;
            if (examples.size() < 25) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", c.value);
                examples.push_back("seed " + std::to_string(seed) + ": \"" + p + "\" claimed " + buf);
            }
        }
    }
    std::printf("exact claims over %u prompts that ask no arithmetic: %d\n", prompt_count, claims);
    for (const std::string & e : examples) {
        std::printf("  claimed: %s\n", e.c_str());
    }
    EXPECT_EQ(claims, 0);
}

// The value shown in the cue's exact section: the text after its last " = ".
std::string shown_value(const std::string & cue) {
    const size_t section = cue.find("Exact Verified Math");
    if (section == std::string::npos) {
        return {};
    }
    const size_t end = cue.find('\n', section);
    const std::string line = cue.substr(section, end == std::string::npos ? std::string::npos : end - section);
    const size_t eq = line.rfind(" = ");
    if (eq == std::string::npos) {
        return {};
    }
    const size_t from = eq + 3;
    size_t       to   = from;
    while (to < line.size() && line[to] != ' ' && line[to] != '(' && !(line[to] == '.' && to + 1 == line.size())) {
        ++to;
    }
    return line.substr(from, to - from);
}

// True when the decimal text is exactly the right value: only a fraction can be.
bool text_is_value(const std::string & text, const quantity_prompt & q) {
    if (q.irrational || !q.value.valid || text.empty() || text.find_first_of("eE") != std::string::npos) {
        return false;
    }
    // digits * 10^-places, in 128 bits: up to 38 digits
    wide_int digits = 0, scale = 1;
    bool     point  = false, negative = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '-' && i == 0) {
            negative = true;
        } else if (ch == '.' && !point) {
            point = true;
        } else if (ch >= '0' && ch <= '9' && i < 38) {
            digits = digits * 10 + (ch - '0');
            scale  = point ? scale * 10 : scale;
        } else {
            return false;
        }
    }
    exact_fraction shown;
    shown.num = negative ? -digits : digits;
    shown.den = scale;
    shown     = shown * exact_fraction::of(1);  // reduced
    return shown.num == q.value.num && shown.den == q.value.den;
}

// Compound quantities, a part asked for beside its total, qualifiers and
// values with no finite decimal form: an exact claim is the right value, and
// a shown value that is not the value carries its rounding label.
TEST(exact_claims, quantities_get_their_value_and_label_or_none) {
    constexpr uint32_t first_seed = 1, prompt_count = 3000;
    int right = 0, declined = 0, wrong = 0, unlabelled = 0;
    std::vector<std::string> examples;
    auto note = [&](uint32_t seed, const quantity_prompt & q, const claim & c, const char * what) {
        if (examples.size() < 30) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%.17g, is %.17Lg", c.value, q.approx);
            examples.push_back(std::string(what) + " seed " + std::to_string(seed) + ": \"" + q.text + "\" " + buf +
                               " | " + c.cue.substr(0, 160));
        }
    };
    for (uint32_t seed = first_seed; seed < first_seed + prompt_count; ++seed) {
        const quantity_prompt q = everyday_prompt_writer(seed).quantity();
        const claim           c = analyse(q.text);
        if (!c.exact) {
            ++declined;
            continue;
        }
        // A whole value past 2^53 (20!) is right when the double is it.
        const bool whole_held = q.value.is_integer() && std::fabs(c.value) < 0x1p100 &&
                                static_cast<wide_int>(c.value) == q.value.num && c.value == std::trunc(c.value);
        const bool holds = q.irrational ? std::fabs(static_cast<long double>(c.value) - q.approx) <=
                                              std::ldexp(std::fabs(q.approx), -50)
                                        : q.value.valid && (whole_held || claim_holds(c.value, q.value));
        if (!holds) {
            ++wrong;
            note(seed, q, c, "wrong");
            continue;
        }
        ++right;
        const std::string shown = shown_value(c.cue);
        if (!shown.empty() && !text_is_value(shown, q) && c.cue.find("rounded") == std::string::npos) {
            ++unlabelled;
            note(seed, q, c, "unlabelled");
        }
    }
    std::printf("exact claims over %u quantity prompts: %d right, %d declined, %d wrong, %d shown unlabelled\n",
                prompt_count, right, declined, wrong, unlabelled);
    for (const std::string & e : examples) {
        std::printf("  %s\n", e.c_str());
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(unlabelled, 0);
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
        // a percentage whose lead is an exponent: 2^(50%) or (2^50)%, the words leave it open
        { "2^50% of 8", false, 0, nullptr },
        { "3^2% of 50", false, 0, nullptr },
        // a sign before a power, also with an unsigned power after it: -(2^2) or (-2)^2
        { "-2^2 + 3^2", false, 0, nullptr },
        { "-3^2 * 2^2", false, 0, nullptr },
        // a divisor that is 0 within its error bound: any quotient may be it
        { "1/(1000*sqrt(2)^2 - 2000)", false, 0, nullptr },
        { "5/(sqrt(3)^2 - 3)", false, 0, nullptr },
        // a bound wider than the digits shown: sqrt(2)^2 is 2, so this is 1e-5,
        // yet the double is 1.0000000000065512e-05
        { "sqrt(2)^2 - 1.99999", false, 0, nullptr },
        { "sqrt(3)^2 - 2.9999999", false, 0, nullptr },
        // a whole value shown in all its digits, a value below the double's range as rounded
        { "20!", true, 2432902008176640000.0, "20! = 2432902008176640000 (IEEE-754 exact)" },
        { "1e-400 + 1", true, 1, "1e-400 + 1 = 1 (IEEE-754 rounded)" },
        { "What is the sqrt of 2", true, 1.4142135623730951, "sqrt(2) = 1.4142135624 (IEEE-754 rounded)" },
        { "1000 km to miles", true, 1000 / 1.609344, "1000 km = 621.371192 miles (IEEE-754 rounded)" },
        { "3,5 + 1,5", false, 0, nullptr },
        { "5/0", false, 0, nullptr },
        { "1/2 / 1/4", false, 0, nullptr },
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
            EXPECT_EQ(got.cue.find("without an operation"), std::string::npos) << got.cue;
        }
    }
}

} // namespace
