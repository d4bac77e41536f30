// Speculative burst (cv_g72_21_burst_spool_dlss with a secondary model) against
// the plain greedy burst (the same export without one) on the same main model,
// measured in one run with the configurations taking turns round by round, so
// that a change in machine load hits all of them alike. Prints tokens per
// second (best round), the speed-up ratio against the plain burst, the
// acceptance rate of the drafts and tokens per main-model pass.
#include "corvane_llama_moe.h"

#include "bench-models.h"
#include "burst/speculative-burst.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The main model is large enough that one decode pass is dominated by
// reading its weights, as for the models drafting is meant for.
const bench_model kMainModel  = {"spec-main", "--preset dense-chatml --layers 8 --embd 768 --ff 2048 --seed 41"};
const bench_model kTwinModel  = {"spec-twin", "--preset dense-chatml --layers 8 --embd 768 --ff 2048 --seed 41 --type q8_0"};
const bench_model kSmallModel = {"spec-small", "--preset dense-chatml --seed 42"};

constexpr int32_t kTokens  = 192;
constexpr int32_t kThreads = 4;
constexpr int     kRounds  = 3;

const char * const kRoles    = "system\x1fuser";
const char * const kContents = "You answer briefly.\x1f" "Describe the harbour town at dawn in a few sentences";

struct config {
    const char *        name;
    const std::string * draft;  // null: no secondary model, the plain burst
    double              best_tokens_per_s = 0.0;
    double              tokens            = 0.0;
    double              passes            = 0.0;
    int32_t             drafted           = 0;
    int32_t             accepted          = 0;
};

bool run_once(config & c) {
    if (c.draft != nullptr) {
        std::array<double, 8> s{};
        if (cv_g72_03(c.draft->c_str(), 0, kThreads, nullptr, 0, s.data()) != 0) {
            return false;
        }
    }
    std::array<double, 8>  prefill{};
    std::array<double, 12> stats{};
    std::vector<char>      out(1 << 16);
    int32_t                len = 0;
    bool                   ok  = cv_g72_07(kRoles, kContents, 2, 0.0f, kTokens, prefill.data()) == 0;
    if (ok) {
        const auto t0 = std::chrono::steady_clock::now();
        ok = cv_g72_21_burst_spool_dlss(nullptr, out.data(), static_cast<int32_t>(out.size()), &len, stats.data()) == 0;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ok = ok && s > 0.0;
        if (ok) {
            c.best_tokens_per_s = std::max(c.best_tokens_per_s, stats[0] / s);
            c.tokens            = stats[0];
            c.passes            = stats[11];
            engine_lock lock;
            const speculative_burst_result last = speculative_burst_last_run();
            c.drafted  = c.draft != nullptr ? last.drafted : 0;
            c.accepted = c.draft != nullptr ? last.accepted : 0;
        }
    }
    cv_g72_04();
    return ok;
}

}  // namespace

int main() {
    const std::string folder      = SPEC_BENCH_MODEL_DIR;
    const std::string main_model  = bench_model_path(folder, kMainModel);
    const std::string twin_model  = bench_model_path(folder, kTwinModel);
    const std::string small_model = bench_model_path(folder, kSmallModel);
    if (main_model.empty() || twin_model.empty() || small_model.empty()) {
        std::fprintf(stderr, "cannot generate the models in %s\n", folder.c_str());
        return 1;
    }
    std::array<double, 12> load{};
    if (cv_g72_02(main_model.c_str(), 0, kThreads, 0, nullptr, 0, load.data()) != 0) {
        std::fprintf(stderr, "cannot load %s\n", main_model.c_str());
        return 1;
    }
    // The main model is far below the size from which drafting starts.
    g_engine.draft_min_params.store(0);

    std::vector<config> configs = {
        {"none (plain greedy burst)", nullptr},
        {"main model itself", &main_model},
        {"Q8_0 twin of the main", &twin_model},
        {"small unrelated model", &small_model},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (config & c : configs) {
            if (!run_once(c)) {
                std::fprintf(stderr, "burst with draft \"%s\" failed\n", c.name);
                return 1;
            }
        }
    }
    cv_g72_14();

    const double base = configs[0].best_tokens_per_s;
    std::printf("speculative burst, %d tokens, best of %d rounds, %d threads\n", kTokens, kRounds, kThreads);
    std::printf("%-28s %9s %8s %11s %12s\n", "draft", "tok/s", "speedup", "acceptance", "tokens/pass");
    for (const config & c : configs) {
        char acceptance[16] = "-";
        if (c.draft != nullptr) {
            std::snprintf(acceptance, sizeof acceptance, "%.1f%%", c.drafted > 0 ? 100.0 * c.accepted / c.drafted : 0.0);
        }
        std::printf("%-28s %9.1f %8.2f %11s %12.2f\n", c.name, c.best_tokens_per_s, c.best_tokens_per_s / base,
                    acceptance, c.tokens / std::max(c.passes, 1.0));
    }
    return 0;
}
