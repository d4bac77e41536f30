// The claim gate: every stage's claim passes it in the router. For each stage
// of the default table, its own requests dismissed, framed, asked in another
// form, padded with numbers it does not read, or asked beside a second thing
// get no exact value as the answer; worked questions (compound, reverse,
// other quantities) get their right value or none, labelled where the value
// has no finite decimal form; and plain questions are answered.
#include "ch1-router.h"
#include "gate-prompts.h"
#include "stages/ch1-stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

// A value with no finite decimal of a few places carries the rounding label.
bool needs_label(double truth) {
    const double scaled = truth * 1e6;
    return std::fabs(scaled - std::round(scaled)) > 1e-6 * std::fmax(1.0, std::fabs(scaled));
}

bool labelled(const ch1_result & r) {
    return r.explanation.find("rounded") != std::string::npos || r.direct_reply.find("rounded") != std::string::npos;
}

ch1_result route_through(const ch1_stage & stage, const std::string & prompt) {
    return ch1_route_prompt_with_stages(prompt, &stage, 1);
}

struct stage_tally {
    int right = 0, declined = 0, wrong = 0, unlabelled = 0;
};

// Every claimed value is the prompt's right value; counts what happened.
void judge(const valued_prompt & q, const ch1_result & r, stage_tally & t, std::string & failures) {
    if (!r.exact) {
        ++t.declined;
        if (q.answered) {
            failures += "  \"" + q.text + "\" declined; its reading answers it\n";
        }
        return;
    }
    if (!right_value(r.exact_value, q.value)) {
        ++t.wrong;
        failures += "  \"" + q.text + "\" claimed " + std::to_string(r.exact_value) + " (right " +
                    (std::isfinite(q.value) ? std::to_string(q.value) : std::string("none")) + ")\n";
        return;
    }
    ++t.right;
    if (needs_label(q.value) && !labelled(r)) {
        ++t.unlabelled;
        failures += "  \"" + q.text + "\" shown without its rounding label: " + r.explanation + "\n";
    } else if (needs_label(q.value) && !r.direct_reply.empty() && r.direct_reply.find("rounded") == std::string::npos) {
        // the reply block is what the user reads in mode 0: it carries the label too
        ++t.unlabelled;
        failures += "  \"" + q.text + "\" reply block without its rounding label: " + r.direct_reply + "\n";
    }
}

// Each stage's requests, as the test writes them, are claims that stage makes
// on its own today; the refusals below are then about that stage's reading.
TEST(claim_gate, every_claiming_stage_has_requests_it_answers) {
    const ch1_stage * stages = ch1_default_stages();
    for (size_t i = 0; i < ch1_default_stage_count(); ++i) {
        const std::string name = stages[i].name;
        for (const stage_request & r : requests_of_stage(name)) {
            const ch1_result alone = route_through(stages[i], capitalised_question(r.phrase));
            EXPECT_TRUE(alone.exact && right_value(alone.exact_value, r.value)) << name << ": " << r.phrase;
            const ch1_result whole = ch1_route_prompt(capitalised_question(r.phrase));
            EXPECT_TRUE(whole.exact && right_value(whole.exact_value, r.value)) << name << ": " << r.phrase;
            EXPECT_EQ(whole.channel_mode, CH1_CHANNEL_MODE_DIRECT) << r.phrase;
        }
        if (name != "unfinished-expression") {
            EXPECT_FALSE(requests_of_stage(name).empty()) << "no requests written for the stage " << name;
        }
    }
}

TEST(claim_gate, refused_requests_get_no_claim_and_no_direct_answer) {
    const ch1_stage * stages = ch1_default_stages();
    for (size_t i = 0; i < ch1_default_stage_count(); ++i) {
        for (const stage_request & r : requests_of_stage(stages[i].name)) {
            for (const refused_prompt & p : refusals_of(r, stages[i].numbers == ch1_number_reading::every_number)) {
                const ch1_result res = ch1_route_prompt(p.text);
                EXPECT_FALSE(res.exact) << stages[i].name << " (" << p.why << "): \"" << p.text << "\" claimed "
                                        << res.exact_value << " — " << res.explanation;
                EXPECT_NE(res.channel_mode, CH1_CHANNEL_MODE_DIRECT) << p.why << ": " << p.text;
                // the stage alone is gated the same way
                EXPECT_FALSE(route_through(stages[i], p.text).exact) << stages[i].name << " alone: " << p.text;
            }
        }
    }
}

TEST(claim_gate, a_second_request_goes_to_the_model_with_the_value_as_its_note) {
    const ch1_stage * stages = ch1_default_stages();
    for (size_t i = 0; i < ch1_default_stage_count(); ++i) {
        for (const stage_request & r : requests_of_stage(stages[i].name)) {
            for (const valued_prompt & p : second_asks_of(r)) {
                const ch1_result res = ch1_route_prompt(p.text);
                EXPECT_NE(res.channel_mode, CH1_CHANNEL_MODE_DIRECT) << p.text;
                if (res.exact) {
                    EXPECT_TRUE(right_value(res.exact_value, p.value)) << p.text << " noted " << res.exact_value;
                }
            }
        }
    }
}

// The per-stage counts of the worked questions, printed for the record.
TEST(claim_gate, worked_questions_get_their_value_or_none) {
    const ch1_stage *                   stages = ch1_default_stages();
    std::map<std::string, stage_tally>  tallies;
    std::string                         failures;
    for (size_t i = 0; i < ch1_default_stage_count(); ++i) {
        const std::string name = stages[i].name;
        stage_tally &     t    = tallies[name];
        for (const valued_prompt & q : worked_questions_of(name, 7 + static_cast<uint32_t>(i), 40)) {
            judge(q, ch1_route_prompt(q.text), t, failures);
        }
        for (const stage_request & r : requests_of_stage(name)) {
            for (const refused_prompt & p : refusals_of(r, stages[i].numbers == ch1_number_reading::every_number)) {
                judge({ p.text, std::nan("") }, ch1_route_prompt(p.text), t, failures);
            }
            for (const valued_prompt & p : rounded_asks_of(r)) {
                judge(p, ch1_route_prompt(p.text), t, failures);
            }
            for (const valued_prompt & p : second_asks_of(r)) {
                const ch1_result res = ch1_route_prompt(p.text);
                if (res.channel_mode == CH1_CHANNEL_MODE_DIRECT && res.exact) {
                    ++t.wrong;  // half the request answered as the whole of it
                    failures += "  \"" + p.text + "\" answered in mode 0\n";
                } else {
                    judge(p, res, t, failures);
                }
            }
        }
        std::printf("[ stage %-22s ] right %4d  declined %4d  wrong %4d  unlabelled %3d\n", name.c_str(), t.right,
                    t.declined, t.wrong, t.unlabelled);
    }
    for (const auto & [name, t] : tallies) {
        EXPECT_EQ(t.wrong, 0) << name;
        EXPECT_EQ(t.unlabelled, 0) << name;
    }
    EXPECT_TRUE(failures.empty()) << failures;
}

// A value exactly halfway at the last place asked has two roundings (half up,
// half to even): no claim. An odd number of eighths ends in 5 at the third.
TEST(claim_gate, a_tie_at_the_last_decimal_place_gets_no_claim) {
    for (int eighths = 1; eighths < 40; eighths += 2) {
        const std::string prompt = "What is " + std::to_string(eighths) + " divided by 8, to 2 decimal places?";
        const ch1_result  r      = ch1_route_prompt(prompt);
        EXPECT_FALSE(r.exact) << prompt << " claimed " << r.exact_value << ": " << r.explanation;
        // one place further there is no tie: the value itself
        const ch1_result three = ch1_route_prompt("What is " + std::to_string(eighths) + " divided by 8, to 3 decimal places?");
        EXPECT_TRUE(three.exact && right_value(three.exact_value, eighths / 8.0)) << eighths << ": " << three.explanation;
    }
}

TEST(claim_gate, plain_questions_are_answered) {
    constexpr int count = 700;
    stage_tally   t;
    std::string   failures, declined;
    for (const valued_prompt & q : plain_questions(11, count)) {
        const ch1_result r = ch1_route_prompt(q.text);
        const int        before = t.declined;
        judge(q, r, t, failures);
        if (t.declined != before && declined.size() < 4000) {
            declined += "  " + q.text + "\n";
        }
    }
    std::printf("[ plain questions ] right %d  declined %d  wrong %d of %d\n", t.right, t.declined, t.wrong, count);
    EXPECT_EQ(t.wrong, 0) << failures;
    EXPECT_GE(t.right * 10, count * 9) << "declined:\n" << declined;
}

} // namespace
