// Prompt analysis cost per prompt, as a ratio against one decode token of
// stories260K.gguf measured in the same run. The analysis of a prompt with no
// secondary model should cost less than that one token (ratio below 1).
#include "ch1-router.h"
#include "corvane_llama_moe.h"
#include "decode-baseline.h"
#include "prompt-set.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int decode_threads = 4;
constexpr int decode_tokens  = 200; // within the model's context after the prefill
constexpr int rounds         = 20;

// Mean microseconds per prompt of one analysis function over all rounds.
template <typename F>
double mean_us_per_prompt(const std::vector<std::string> & prompts, F && analyse) {
    long sink = 0; // keeps the work observable
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const std::string & p : prompts) {
            sink += analyse(p);
        }
    }
    const auto dt = std::chrono::steady_clock::now() - t0;
    if (sink == -1) {
        std::printf(" ");
    }
    return std::chrono::duration<double, std::micro>(dt).count() / (static_cast<double>(rounds) * prompts.size());
}

} // namespace

int main() {
    const std::vector<std::string> prompts = ch1_bench_prompt_set(CH1_BENCH_PROMPTS);
    if (prompts.empty()) {
        std::fprintf(stderr, "no prompts in %s\n", CH1_BENCH_PROMPTS);
        return 1;
    }
    const double token_us = ch1_bench_decode_token_us(CH1_BENCH_MODEL, decode_threads, decode_tokens);
    if (token_us <= 0.0) {
        std::fprintf(stderr, "cannot decode %s\n", CH1_BENCH_MODEL);
        return 1;
    }

    const double router_us = mean_us_per_prompt(prompts, [](const std::string & p) {
        return static_cast<long>(ch1_route_prompt(p).channel_mode);
    });

    // The whole export as the worker calls it, with no secondary model loaded:
    // lock, router, cue sections, statistics.
    const double export_us = mean_us_per_prompt(prompts, [](const std::string & p) {
        char     cue[2048];
        uint32_t codes[8];
        double   stats[10];
        return static_cast<long>(cv_g72_05(p.c_str(), 24, 0, cue, sizeof cue, codes, stats));
    });

    std::printf("prompts: %zu, rounds: %d\n", prompts.size(), rounds);
    std::printf("baseline: one decode token of stories260K.gguf (%d threads): %.2f us\n", decode_threads, token_us);
    std::printf("router (ch1_route_prompt) per prompt: %.2f us\n", router_us);
    std::printf("analysis export (cv_g72_05, no secondary model) per prompt: %.2f us\n", export_us);
    std::printf("ratio router / decode token: %.4f\n", router_us / token_us);
    std::printf("ratio cv_g72_05 / decode token: %.4f\n", export_us / token_us);
    return 0;
}
