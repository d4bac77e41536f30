// Prints, per stage of the default table, what the router does with the
// claim gate's generated prompts: refused requests that still get a claim or
// mode 0, second requests answered in mode 0, worked questions right, declined
// and wrong, and the plain questions. Built beside the tests, so the same
// prompts can be counted on an older router for comparison. With -v it also
// lists each worked question that is not answered right, with what it got;
// with -p PROMPT... it shows what the router makes of each prompt given.
#include "ch1-router.h"
#include "gate-prompts.h"
#include "stages/ch1-stage.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

bool reads_whole_arithmetic(const std::string & stage) {
    return stage == "arithmetic-phrases" || stage == "free-expression";
}

struct counts {
    int right = 0, declined = 0, wrong = 0;
    void add(const ch1_result & r, double truth) {
        if (!r.exact) {
            ++declined;
        } else if (right_value(r.exact_value, truth)) {
            ++right;
        } else {
            ++wrong;
        }
    }
};

} // namespace

int main(int argc, char ** argv) {
    const bool        verbose = argc > 1 && std::string(argv[1]) == "-v";
    if (argc > 1 && std::string(argv[1]) == "-p") {
        for (int i = 2; i < argc; ++i) {
            const ch1_result r = ch1_route_prompt(argv[i]);
            std::printf("%s\n  exact %d value %.17g mode %d\n  explanation: %s\n  reply: %s\n", argv[i], r.exact,
                        r.exact_value, r.channel_mode, r.explanation.c_str(), r.direct_reply.c_str());
        }
        return 0;
    }
    const ch1_stage * stages = ch1_default_stages();
    std::printf("%-22s %18s %16s %26s\n", "stage", "refused: claimed", "second: mode 0", "worked: right/declined/wrong");
    for (size_t i = 0; i < ch1_default_stage_count(); ++i) {
        const std::string name = stages[i].name;
        int refused = 0, refused_claimed = 0, second = 0, second_direct = 0;
        for (const stage_request & r : requests_of_stage(name)) {
            for (const refused_prompt & p : refusals_of(r, !reads_whole_arithmetic(name))) {
                const ch1_result res = ch1_route_prompt(p.text);
                ++refused;
                refused_claimed += res.exact || res.channel_mode == CH1_CHANNEL_MODE_DIRECT;
            }
            for (const valued_prompt & p : second_asks_of(r)) {
                const ch1_result res = ch1_route_prompt(p.text);
                ++second;
                second_direct += res.channel_mode == CH1_CHANNEL_MODE_DIRECT ||
                                 (res.exact && !right_value(res.exact_value, p.value));
            }
        }
        counts worked;
        for (const valued_prompt & q : worked_questions_of(name, 7 + static_cast<uint32_t>(i), 40)) {
            const ch1_result res = ch1_route_prompt(q.text);
            worked.add(res, q.value);
            if (verbose && (res.exact ? !right_value(res.exact_value, q.value) : std::isfinite(q.value))) {
                std::printf("    %s \"%s\" (right %.10g): %s | %s\n", res.exact ? "WRONG" : "declined", q.text.c_str(),
                            q.value, res.explanation.c_str(), res.direct_reply.substr(0, 160).c_str());
            }
        }
        std::printf("%-22s %12d of %3d %10d of %3d %12d / %4d / %4d\n", name.c_str(), refused_claimed, refused,
                    second_direct, second, worked.right, worked.declined, worked.wrong);
    }
    constexpr int count = 700;
    counts        plain;
    for (const valued_prompt & q : plain_questions(11, count)) {
        plain.add(ch1_route_prompt(q.text), q.value);
    }
    std::printf("plain questions: right %d, declined %d, wrong %d of %d\n", plain.right, plain.declined, plain.wrong,
                count);
    return 0;
}
