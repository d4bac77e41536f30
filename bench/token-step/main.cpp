// The token step's cost against a plain llama.h loop: the same greedy turn
// (model, prompt, threads, token count) through cv_g72_07 + cv_g72_09 and
// through llama_decode / llama_sampler_sample directly, alternated over
// several rounds in one run (the fastest round of each counts). Prints tokens per second of each, prefill and
// decode apart, and the ratio exports / plain loop (target: at least 0.97).
// The engine may run fewer threads than the load's count when other work
// takes processors, so the plain loop takes the counts of the engine's last
// turn, both sides print the counts they ran with, and only rounds at equal
// counts enter the ratio.
#include "corvane_llama_moe.h"
#include "export-run.h"
#include "load-average.h"
#include "plain-loop.h"
#include "threads/thread-tuning.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t k_threads    = 4;
constexpr int32_t k_ctx        = 2048;
constexpr int32_t k_new_tokens = 128;
constexpr int     k_rounds     = 9;

const std::string k_system = "You are a careful assistant. Answer plainly.";

std::string user_prompt() {
    std::string text = "Here are my notes from the workshop. ";
    for (int i = 0; i < 12; ++i) {
        text += "The pump in line " + std::to_string(i + 1) +
                " ran for several hours before the pressure fell, and the crew logged the flow every ten minutes. ";
    }
    return text + "What should I check first?";
}

// The fastest round of each: on a busy machine stalls from other work only
// ever slow a round down, so the best one is the steadiest figure.
double best(const std::vector<double> & v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

void quiet_log(ggml_log_level, const char *, void *) {}

}  // namespace

int main() {
    const std::string model = TOKEN_STEP_BENCH_MODEL;
    double load[12] = {};
    if (cv_g72_02(model.c_str(), k_ctx, k_threads, 0, nullptr, 0, load) != 0) {
        std::fprintf(stderr, "cannot load %s\n", model.c_str());
        return 1;
    }
    llama_log_set(quiet_log, nullptr);
    // The engine picks a Q8_0 key-value cache for heads of a multiple of 32.
    plain_loop plain({model, k_ctx, k_threads, GGML_TYPE_Q8_0});
    if (!plain.ready()) {
        std::fprintf(stderr, "plain loop: cannot load %s\n", model.c_str());
        return 1;
    }

    const std::string user     = user_prompt();
    const std::string roles    = "system\x1fuser";
    const std::string contents = k_system + "\x1f" + user;

    std::vector<double> exp_prefill, exp_decode, plain_prefill, plain_decode;
    run_timing          last_exp, last_plain;
    int                 unequal = 0;
    const auto follow = [&](const run_timing & e) {
        if (e.decode_threads > 0) {
            plain.set_threads(e.decode_threads, e.batch_threads);
        }
    };
    for (int round = -1; round < k_rounds; ++round) {  // round -1 warms both up
        run_timing e, p;
        const bool exports_first = round < 0 || round % 2 == 0;
        bool ok = true;
        if (exports_first) {
            ok = export_run(roles, contents, k_new_tokens, e);
            if (ok) {
                follow(e);
                ok = plain.run(k_system, user, e.new_tokens, p);
            }
        } else {
            // The plain loop needs the token count first: take the last one.
            const int32_t n = last_exp.new_tokens > 0 ? last_exp.new_tokens : k_new_tokens;
            follow(last_exp);
            ok = plain.run(k_system, user, n, p) && export_run(roles, contents, k_new_tokens, e);
            ok = ok && e.new_tokens == n;
        }
        if (!ok || e.prompt_tokens != p.prompt_tokens) {
            std::fprintf(stderr, "round %d failed (prompt tokens %d / %d, new tokens %d / %d)\n", round,
                         e.prompt_tokens, p.prompt_tokens, e.new_tokens, p.new_tokens);
            return 1;
        }
        last_exp   = e;
        last_plain = p;
        std::fprintf(stderr, "round %d: threads decode/batch: exports %d/%d, plain loop %d/%d\n", round,
                     e.decode_threads, e.batch_threads, p.decode_threads, p.batch_threads);
        if (round >= 0 && !same_threads(e, p)) {
            ++unequal;
        } else if (round >= 0) {
            exp_prefill.push_back(prefill_tokens_per_s(e));
            exp_decode.push_back(decode_tokens_per_s(e));
            plain_prefill.push_back(prefill_tokens_per_s(p));
            plain_decode.push_back(decode_tokens_per_s(p));
        }
    }

    const double ep = best(exp_prefill), ed = best(exp_decode);
    const double pp = best(plain_prefill), pd = best(plain_decode);
    std::printf("token step: %s, load count %d threads, %d prompt tokens, %d new tokens, fastest of %d rounds at "
                "equal thread counts (%d of %d rounds had unequal counts and are left out)\n",
                model.c_str(), k_threads, last_exp.prompt_tokens, last_exp.new_tokens, k_rounds - unequal, unequal,
                k_rounds);
    std::printf("  threads decode/batch, last round: exports %d/%d, plain loop %d/%d; OMP_WAIT_POLICY %s; load "
                "average %s\n",
                last_exp.decode_threads, last_exp.batch_threads, last_plain.decode_threads, last_plain.batch_threads,
                std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "unset", load_average().c_str());
    std::printf("  decode ms per token: exports %.3f, plain loop %.3f\n", 1000.0 / ed, 1000.0 / pd);
    std::printf("  prefill tokens/s: exports %.1f, plain loop %.1f, ratio %.3f\n", ep, pp, ep / pp);
    std::printf("  decode  tokens/s: exports %.1f, plain loop %.1f, ratio %.3f\n", ed, pd, ed / pd);
    // Each round runs both sides back to back, so a slow moment of the
    // machine falls on both of its figures.
    std::printf("  middle of the rounds' own ratios: prefill %.3f, decode %.3f\n",
                paired_ratio(exp_prefill, plain_prefill), paired_ratio(exp_decode, plain_decode));
    std::printf("  target ratio >= 0.97: prefill %s, decode %s\n", ep / pp >= 0.97 ? "met" : "MISSED",
                ed / pd >= 0.97 ? "met" : "MISSED");
    cv_g72_15();
    return 0;
}
