// Speculative burst (cv_g72_21_burst_spool_dlss with a secondary model) against
// the plain greedy burst (the same export without one) on the same main model,
// measured in one run with the configurations taking turns round by round, so
// that a change in machine load hits all of them alike. Prints tokens per
// second (median and best round), the speed-up against the plain burst of the
// same round (median and least over the rounds), the acceptance rate of the
// drafts and tokens per main-model pass; per configuration, where a cycle's
// time went (drafting, verifying, waiting for drafts made ahead, the rest)
// and the threads of both
// contexts; and the speed-up bound that the models' own pass times allow.
#include "corvane_llama_moe.h"

#include "bench-models.h"
#include "burst/draft-rules.h"
#include "burst/speculative-burst.h"
#include "load-average.h"
#include "pass-times.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

struct round_figures {
    double                   tokens_per_s = 0.0;
    double                   seconds      = 0.0;  // of the export
    double                   tokens       = 0.0;
    double                   passes       = 0.0;
    speculative_burst_result run;
    std::string              text;
    // Timed right before this round's burst: at the held counts, then (in the
    // last round) at fixed ones; and at the held counts right after it, when
    // both memories hold the whole turn.
    std::vector<pass_times> pass_before;
    std::vector<pass_times> pass_after;
    int32_t                 main_threads = 0, main_batch = 0;  // the main context's after the export
};

struct config {
    const char *               name;
    const std::string *        draft;  // null: no secondary model, the plain burst
    std::vector<round_figures> rounds;
};

bool run_once(config & c, bool last_round) {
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
    std::vector<pass_times> before;
    if (ok && c.draft != nullptr) {
        engine_lock lock;
        before = measure_pass_times(last_round ? std::vector<int32_t>{1, 2, 3, 4} : std::vector<int32_t>{});
    }
    if (ok) {
        const auto t0 = std::chrono::steady_clock::now();
        ok = cv_g72_21_burst_spool_dlss(nullptr, out.data(), static_cast<int32_t>(out.size()), &len, stats.data()) == 0;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ok = ok && s > 0.0;
        if (ok) {
            round_figures r;
            r.tokens_per_s = stats[0] / s;
            r.seconds      = s;
            r.tokens       = stats[0];
            r.passes       = stats[11];
            r.text.assign(out.data(), static_cast<size_t>(std::max(len, 0)));
            {
                engine_lock lock;
                r.main_threads = llama_n_threads(g_engine.main_ctx);
                r.main_batch   = llama_n_threads_batch(g_engine.main_ctx);
            }
            if (c.draft != nullptr) {
                engine_lock lock;
                r.run         = speculative_burst_last_run();
                r.pass_before = std::move(before);
                r.pass_after  = measure_pass_times({});
            }
            c.rounds.push_back(r);
        }
    }
    cv_g72_04();
    return ok;
}

double middle(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double least(const std::vector<double> & v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

double ms(int64_t ns, int32_t per) {
    return per > 0 ? static_cast<double>(ns) / 1e6 / per : 0.0;
}

// The round whose tokens per second is the median one.
const round_figures & median_round(const config & c) {
    std::vector<size_t> k(c.rounds.size());
    for (size_t i = 0; i < k.size(); ++i) {
        k[i] = i;
    }
    std::sort(k.begin(), k.end(), [&](size_t a, size_t b) { return c.rounds[a].tokens_per_s < c.rounds[b].tokens_per_s; });
    return c.rounds[k[k.size() / 2]];
}

// The pass time of a verification of rows rows: the timed row count at or
// below it (one row below the least), so that it never exceeds the real one.
double verify_ms_at(int32_t rows, double one_row_ms, const std::array<double, 2> & timed) {
    double ms = one_row_ms;
    for (size_t k = 0; k < k_pass_verify_rows.size(); ++k) {
        if (rows >= k_pass_verify_rows[k]) {
            ms = timed[k];
        }
    }
    return ms;
}

// A cycle verified alone takes at least its verification, a secondary decode
// between verifications at least one single row, and the cycles verified
// beside drafting ahead at least the longer of their verifications and the
// secondary decodes made beside them (taken over those cycles together, which
// is never more than cycle by cycle). Bringing the secondary in line takes at
// least its tokens at the cost per row of a prompt-sized batch. The bound is
// the plain burst's measured time per token over that floor's: from the
// passes timed alone (side by side they can only be slower), and with the
// cycles verified beside drafting timed side by side, as they run (the two
// share the memory). Each pass is timed at the row count and threads the
// cycle used.
double speed_up_bound(const round_figures & r, double plain_ms_per_token, const pass_times & p, bool side_by_side) {
    const speculative_burst_result & s = r.run;
    double  alone_ms = 0.0, beside_verify_ms = 0.0, beside_sec_ms = 0.0;
    int32_t beside   = 0;
    for (int32_t rows = 0; rows < static_cast<int32_t>(s.alone_by_rows.size()); ++rows) {
        alone_ms += s.alone_by_rows[static_cast<size_t>(rows)] * verify_ms_at(rows, p.main_one_ms, p.main_verify_ms);
        const int32_t n = s.beside_by_rows[static_cast<size_t>(rows)];
        beside += n;
        beside_verify_ms += n * verify_ms_at(rows, p.main_one_ms, side_by_side ? p.main_side_ms : p.main_beside_ms);
        beside_sec_ms += n * (side_by_side ? verify_ms_at(rows, p.sec_one_ms, p.sec_side_ms) : p.sec_one_ms);
    }
    const double beside_floor = beside > 0 ? std::max(beside_verify_ms, s.ahead_decodes * beside_sec_ms / beside) : 0.0;
    const double sync_floor   = s.sync_tokens * p.sec_prompt_ms / k_pass_prompt_rows;
    const double export_floor = sync_floor + alone_ms + s.draft_decodes * p.sec_one_ms + beside_floor;
    return export_floor > 0 ? r.tokens * plain_ms_per_token / export_floor : 0.0;
}

void print_split(const config & c, double plain_ms_per_token) {
    const round_figures &            r = median_round(c);
    const speculative_burst_result & s = r.run;
    const int32_t                    n = std::max(s.cycles, 1);
    std::printf("  %s (its median round): %d cycles, %.2f tokens per cycle; the export took %.1f ms: %.1f bringing the secondary in line (%d tokens), %.1f in the cycles, %.1f before and after\n",
                c.name, s.cycles, r.tokens / n, r.seconds * 1e3, ms(s.sync_ns, 1), s.sync_tokens, ms(s.draft_ns + s.verify_ns + s.other_ns, 1),
                r.seconds * 1e3 - ms(s.sync_ns + s.draft_ns + s.verify_ns + s.other_ns, 1));
    std::printf("    per cycle %.2f ms: drafting %.2f, verifying %.2f (%.2f rows), waiting for the drafts made ahead %.2f, rest %.2f\n",
                ms(s.draft_ns + s.verify_ns + s.other_ns, n), ms(s.draft_ns, n), ms(s.verify_ns, n),
                static_cast<double>(s.verify_rows) / n, ms(s.ahead_wait_ns, n), ms(s.other_ns - s.ahead_wait_ns, n));
    const int32_t in_line_steps = std::max(s.draft_decodes - (s.cycles - s.ahead_cycles), 1);
    std::printf("      secondary decodes per cycle: %.2f between verifications (catching up %.2f ms for %.2f rows, single steps %.2f ms each, picking a draft %.2f of that), %.2f beside a verification; %d of %d cycles took drafts made ahead\n",
                static_cast<double>(s.draft_decodes) / n, ms(s.catch_up_ns, n), static_cast<double>(s.catch_up_rows) / n,
                ms(s.draft_ns - s.catch_up_ns, in_line_steps), ms(s.pick_ns, in_line_steps),
                static_cast<double>(s.ahead_decodes) / n, s.ahead_cycles, s.cycles);
    const int32_t ahead_steps = std::max(s.ahead_decodes, 1);
    std::printf("      drafting ahead per decode: %.2f ms decoding (%.2f on a processor), picking %.2f; per cycle: waking %.3f ms, %.2f times put off its processor, %.2f processor changes\n",
                ms(s.ahead_decode_ns, ahead_steps), ms(s.ahead_decode_cpu_ns, ahead_steps), ms(s.ahead_pick_ns, ahead_steps),
                ms(s.ahead_wake_ns, n), static_cast<double>(s.ahead_involuntary) / n, static_cast<double>(s.ahead_processors) / n);
    std::printf("    threads (single tokens / batches): main %d / %d, secondary %d / %d; the verification beside drafting ahead %d\n",
                s.main_threads, s.main_threads_batch, s.sec_threads, s.sec_threads_batch,
                verify_threads_beside_drafting(s.main_threads_batch, s.sec_threads));
    std::string by_rows;
    for (size_t rows = 0; rows < s.alone_by_rows.size(); ++rows) {
        if (s.alone_by_rows[rows] + s.beside_by_rows[rows] > 0) {
            by_rows += " " + std::to_string(rows) + " rows: " + std::to_string(s.alone_by_rows[rows]) + " alone, " +
                       std::to_string(s.beside_by_rows[rows]) + " beside drafting ahead;";
        }
    }
    std::printf("    cycles by the rows of their verification:%s\n", by_rows.c_str());
    if (r.pass_before.empty()) {
        return;
    }
    std::printf("    pass times (median of %d, ms)   main 1 row  4 rows  8 rows  beside drafting 4 / 8  secondary 1 row  bound   side by side 4: main / secondary  8: main / secondary  bound  secondary %d rows\n",
                k_pass_samples, k_pass_prompt_rows);
    const auto print_passes = [&](const pass_times & p, const char * when) {
        char counts[64];
        std::snprintf(counts, sizeof counts, "%s %d/%d, %d/%d", when, p.main_threads, p.main_batch, p.sec_threads,
                      p.sec_batch);
        std::printf("      %-29s %11.2f %7.2f %7.2f %14.2f / %5.2f %16.2f %5.2fx %25.2f / %5.2f %12.2f / %5.2f %5.2fx %17.1f\n",
                    counts, p.main_one_ms, p.main_verify_ms[0], p.main_verify_ms[1], p.main_beside_ms[0],
                    p.main_beside_ms[1], p.sec_one_ms, speed_up_bound(r, plain_ms_per_token, p, false),
                    p.main_side_ms[0], p.sec_side_ms[0], p.main_side_ms[1], p.sec_side_ms[1],
                    speed_up_bound(r, plain_ms_per_token, p, true), p.sec_prompt_ms);
    };
    print_passes(r.pass_before.front(), "as held");
    if (!r.pass_after.empty()) {
        print_passes(r.pass_after.front(), "after the burst");
    }
    for (size_t i = 1; i < c.rounds.back().pass_before.size(); ++i) {
        print_passes(c.rounds.back().pass_before[i], "last round fixed");
    }
}

// Per round: the speed-up it reached against the plain burst of the same
// round, over the bounds from the pass times timed right before its burst.
void print_bound_shares(const config & c, const config & plain) {
    std::vector<double> alone, side;
    for (size_t i = 0; i < c.rounds.size(); ++i) {
        const round_figures & r = c.rounds[i];
        if (r.pass_before.empty()) {
            return;
        }
        const double plain_ms = 1000.0 / std::max(plain.rounds[i].tokens_per_s, 1e-9);
        const double reached  = r.tokens_per_s / std::max(plain.rounds[i].tokens_per_s, 1e-9);
        const double b_alone  = speed_up_bound(r, plain_ms, r.pass_before.front(), false);
        const double b_side   = speed_up_bound(r, plain_ms, r.pass_before.front(), true);
        alone.push_back(b_alone > 0 ? reached / b_alone : 0.0);
        side.push_back(b_side > 0 ? reached / b_side : 0.0);
        std::printf("    round %zu: reached %.2fx of the plain burst (its main threads %d / %d); bound %.2fx alone, %.2fx side by side = %.2f / %.2f of them\n",
                    i + 1, reached, plain.rounds[i].main_threads, plain.rounds[i].main_batch, b_alone, b_side,
                    alone.back(), side.back());
        const pass_times & b = r.pass_before.front();
        const pass_times & a = r.pass_after.empty() ? b : r.pass_after.front();
        std::printf("      the secondary's rows, ms: drafted ahead in the cycles %.2f; timed before the burst %.2f alone, %.2f side by side with 8 rows; after it %.2f / %.2f\n",
                    ms(r.run.ahead_decode_ns, std::max(r.run.ahead_decodes, 1)), b.sec_one_ms, b.sec_side_ms[1],
                    a.sec_one_ms, a.sec_side_ms[1]);
    }
    std::printf("    share of the bound, median (least) over the rounds: %.2f (%.2f) alone, %.2f (%.2f) side by side\n",
                middle(alone), least(alone), middle(side), least(side));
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
    std::printf("load average at the start: %s\n", load_average().c_str());
    std::array<double, 12> load{};
    if (cv_g72_02(main_model.c_str(), 0, kThreads, 0, nullptr, 0, load.data()) != 0) {
        std::fprintf(stderr, "cannot load %s\n", main_model.c_str());
        return 1;
    }
    // The main model is far below the size from which drafting starts.
    g_engine.draft_min_params.store(0);

    std::vector<config> configs = {
        {"none (plain greedy burst)", nullptr, {}},
        {"main model itself", &main_model, {}},
        {"Q8_0 twin of the main", &twin_model, {}},
        {"small unrelated model", &small_model, {}},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (config & c : configs) {
            if (!run_once(c, round + 1 == kRounds)) {
                std::fprintf(stderr, "burst with draft \"%s\" failed\n", c.name);
                return 1;
            }
        }
    }
    cv_g72_14();

    const config & plain = configs[0];
    std::printf("speculative burst, %d tokens, %d interleaved rounds, %d threads asked, OMP_WAIT_POLICY=%s\n", kTokens,
                kRounds, kThreads, std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "unset");
    std::printf("load average at the end: %s\n", load_average().c_str());
    std::printf("%-28s %9s %9s %8s %8s %11s %12s %s\n", "draft", "tok/s", "best", "speedup", "least", "acceptance",
                "tokens/pass", "text (hash; the same in every round?)");
    for (const config & c : configs) {
        std::vector<double> tps, ratio;
        bool                same_text = true;
        const size_t        text_hash = std::hash<std::string>{}(c.rounds.front().text);
        int32_t             drafted = 0, accepted = 0;
        double              tokens = 0, passes = 0;
        for (size_t i = 0; i < c.rounds.size(); ++i) {
            tps.push_back(c.rounds[i].tokens_per_s);
            ratio.push_back(c.rounds[i].tokens_per_s / std::max(plain.rounds[i].tokens_per_s, 1e-9));
            same_text = same_text && c.rounds[i].text == c.rounds.front().text;
            drafted += c.rounds[i].run.drafted;
            accepted += c.rounds[i].run.accepted;
            tokens += c.rounds[i].tokens;
            passes += c.rounds[i].passes;
        }
        char acceptance[16] = "-";
        if (c.draft != nullptr) {
            std::snprintf(acceptance, sizeof acceptance, "%.1f%%", drafted > 0 ? 100.0 * accepted / drafted : 0.0);
        }
        std::printf("%-28s %9.1f %9.1f %8.2f %8.2f %11s %12.2f %016zx %s\n", c.name, middle(tps),
                    *std::max_element(tps.begin(), tps.end()), middle(ratio), least(ratio), acceptance,
                    tokens / std::max(passes, 1.0), text_hash, same_text ? "yes" : "NO");
    }
    std::vector<double> plain_ms;
    for (const round_figures & r : plain.rounds) {
        plain_ms.push_back(r.tokens_per_s > 0 ? 1000.0 / r.tokens_per_s : 0.0);
    }
    const double plain_ms_per_token = middle(plain_ms);
    std::printf("plain burst: %.2f ms per token (median round)\n", plain_ms_per_token);
    for (const config & c : configs) {
        if (c.draft != nullptr) {
            print_split(c, plain_ms_per_token);
            print_bound_shares(c, plain);
        }
    }
    return 0;
}
