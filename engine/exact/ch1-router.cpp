#include "ch1-router.h"

#include "claim-gate.h"

#include "glyph-codes.h"
#include "prompt-variants.h"
#include "routing.h"
#include "stages/ch1-stage.h"

#include <utility>

namespace {

// A stage must not throw; if one does anyway, the prompt is treated as one it
// could not read, and whatever it half-wrote is undone.
ch1_stage_outcome run_stage_guarded(const ch1_stage & stage, ch1_stage_input & in, ch1_result & res) {
    ch1_result before = res;
    try {
        return stage.run ? stage.run(in, res) : CH1_STAGE_PASS;
    } catch (...) {
        res = std::move(before);
        return CH1_STAGE_PASS;
    }
}

// Returns false when a stage settled the record outright (the input hint).
// Every claim passes the claim gate: a withdrawn one is undone and the next
// stage tries; one kept only as a note sets note_only.
bool run_computing_stages(std::string_view prompt, const ch1_prompt_variants & variants, const ch1_stage * stages,
                          size_t n_stages, ch1_result & res, bool & note_only) {
    ch1_stage_input in{ prompt, variants, {}, {}, {}, false };
    for (size_t i = 0; i < n_stages; ++i) {
        const ch1_result        before  = res;
        const ch1_stage_outcome outcome = run_stage_guarded(stages[i], in, res);
        if (outcome == CH1_STAGE_RETURN_NOW) {
            res.channel_mode  = CH1_CHANNEL_MODE_DIRECT;
            res.channel_count = 1;
            res.route_tag     = ch1_route_tag_input_hint;
            return false;
        }
        if (outcome == CH1_STAGE_ANSWERED || res.exact) {
            const ch1_claim_judgement judged = ch1_judge_claim(variants, res, stages[i].numbers == ch1_number_reading::arithmetic);
            if (judged.verdict == ch1_claim_verdict::withdrawn) {
                res = before;
                continue;
            }
            note_only = judged.verdict == ch1_claim_verdict::note_only;
            if (note_only) {
                // the stage's answer block would be the whole reply: the model answers instead
                res.direct = false;
                res.direct_reply.clear();
            }
            break;
        }
    }
    return true;
}

} // namespace

ch1_result ch1_route_prompt_with_stages(std::string_view prompt, const ch1_stage * stages, size_t n_stages) noexcept {
    ch1_result res;
    try {
        const ch1_prompt_variants variants = ch1_build_prompt_variants(prompt);
        ch1_scan_negations(variants, res);
        bool note_only = false;
        if (!run_computing_stages(prompt, variants, stages, n_stages, res, note_only)) {
            return res;
        }
        ch1_cues cues = ch1_read_cues_and_topics(variants, res);
        cues.second_request = note_only;
        ch1_apply_canned_reply(variants, cues, res);
        ch1_decide_channels(cues, res);
        res.glyph_codes = ch1_glyph_codes_for(res, cues.depth);
        return res;
    } catch (...) {
        // Only running out of memory gets here (a prompt too large to copy):
        // route it like a prompt with nothing in it.
        return ch1_result{};
    }
}

ch1_result ch1_route_prompt(std::string_view prompt) noexcept {
    return ch1_route_prompt_with_stages(prompt, ch1_default_stages(), ch1_default_stage_count());
}
