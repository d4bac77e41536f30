// bench-center-tap: on one generated mixture-of-experts model streamed with a
// slab budget of about a quarter of its experts, in one interleaved run:
//   (a) center-tap milliseconds per emitted token (3 and 6 branches) against
//       plain greedy decoding through the turn and step exports;
//   (b) expert-cache misses of six-branch runs with the router bias on
//       against off (mode 2 kept), and the resident-selection percentage.
//
//   bench-center-tap [--rounds N] [--tokens N] [--threads N]

#include "corvane_llama_moe.h"
#include "moe-router-bias.h"
#include "moe-stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char * const kPrompts[] = {
    "Explain how a river carries silt to the sea",
    "Describe how tides follow the moon",
    "Why do mountains erode over time",
};

// One entry per successful run, pooled over all rounds and prompts. Failed runs are left out, so
// the lists can differ in length and an index does not pair entries across variants.
struct figures {
    std::vector<double> plain_ms, tap3_ms, tap6_ms, misses_on, misses_off, resident_on, resident_off;
};

// Takes a copy, because sorting would reorder the caller's list. An even count averages the middle
// two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}
double minimum(const std::vector<double> & v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// Times the step calls alone: the prompt is processed by the turn call before the clock starts.
// Returns -1 when the turn fails or no token is reported.
double plain_ms_per_token(const char * prompt, int32_t tokens) {
    cv_g72_20_reset_kv();
    double prefill[8] = {};
    const std::string contents = std::string("You are concise, exact, and deeply technical.\x1f") + prompt;
    // The \x1f splits roles and contents into two parts each, matching the count of 2. A hex
    // escape swallows every hex digit after it, so it ends here only because "user" starts with u;
    // a role starting with a to f would need a split literal.
    if (cv_g72_07("system\x1fuser", contents.c_str(), 2, 0.0f, tokens, prefill) != 0) return -1.0;
    char    buf[512];
    double  step[10] = {};
    int32_t r = 1;
    const auto t0 = std::chrono::steady_clock::now();
    while (r > 0) {
        int32_t len = 0;
        r = cv_g72_09(buf, sizeof buf, &len, step);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Each step overwrites the array, so the divisor is the token count left by the last call.
    return step[0] > 0 ? ms / step[0] : -1.0;
}

// A negative time marks a failed run; main tests it before using any of the three values.
struct tap_run {
    double ms_per_token = -1.0;
    double misses = 0.0;
    double resident_pct = 0.0;
};

tap_run center_tap(const char * prompt, int32_t sel, int32_t tokens) {
    moe_stream_clear();  // every run starts from the same cold cache
    std::vector<char> buf(1 << 15);
    int32_t len = 0;
    double  s[10] = {};
    tap_run out;
    if (cv_g72_23_centertap_phantom_burst(prompt, sel, tokens, 0.5f, buf.data(), (int32_t) buf.size(), &len, s) != 0 ||
        s[0] <= 0) {
        return out;
    }
    // Read straight after the burst and with no earlier value subtracted, so the misses belong to
    // this run only as long as the clear above also zeroes the counter.
    moe_stream_stats st{};
    moe_stream_peek_stats(&st);
    double v[15] = {};
    cv_g72_25_centertap_vortex_stats(v);
    // The time comes from the burst's own figures, not from a clock here: s[1] = 640 over s[0] =
    // 32 gives 20 ms. The check above has ruled out a zero divisor.
    out.ms_per_token = s[1] / s[0];
    out.misses = (double) st.cache_misses;
    out.resident_pct = v[3];
    return out;
}

// A file that cannot be read counts as 0 bytes, which main turns into the smallest budget, 1 MiB.
uint64_t expert_bytes_estimate(const std::string & path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (uint64_t) st.st_size : 0;
}

} // namespace

int main(int argc, char ** argv) {
    // Line buffering makes each round's figures appear at once even when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 5, tokens = 32, threads = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (k == "--rounds") rounds = v;
        else if (k == "--tokens") tokens = v;
        else if (k == "--threads") threads = v;
    }
    const std::string model = CENTER_TAP_BENCH_MODEL;
    // Nearly all of the file is expert weights: a quarter of it is the budget.
    const int32_t budget_mib = std::max<int32_t>(1, (int32_t) (expert_bytes_estimate(model) / 4 / (1024 * 1024)));
    // The divisions round down: a 2 GiB model gives 512 MiB, and anything below 8 MiB gives 1.
    cv_g72_01(budget_mib);
    double load[12] = {};
    if (cv_g72_02(model.c_str(), 4096, threads, 1, nullptr, 0, load) != 0) {
        std::fprintf(stderr, "cannot load %s\n", model.c_str());
        return 1;
    }
    moe_stream_stats st{};
    moe_stream_peek_stats(&st);
    std::printf("model %s, slab budget %d MiB, stream active %u, %d rounds x %zu prompts, %d tokens\n",
                model.c_str(), budget_mib, st.active, rounds, std::size(kPrompts), tokens);
    // Only a warning: the timings in (a) are still measured, but the on and off figures in (b)
    // then say nothing about the bias.
    if (!st.active) {
        std::fprintf(stderr, "the expert stream is not active; the bias cannot act\n");
    }

    figures f;
    for (int round = 0; round < rounds; ++round) {
        for (const char * p : kPrompts) {
            // Interleaved, so that drift in the machine's load hits every variant alike.
            const double plain = plain_ms_per_token(p, tokens);
            const tap_run t3 = center_tap(p, 3, tokens);
            const tap_run t6 = center_tap(p, 6, tokens);
            // The hold covers just the next run. It has to be lifted again straight after, or the
            // three- and six-branch runs of the following prompt would also go without the bias.
            moe_router_bias_debug_hold_off(1);
            const tap_run off = center_tap(p, 6, tokens);
            moe_router_bias_debug_hold_off(0);
            std::printf("  round %d: plain %.2f, 3 branches %.2f, 6 branches %.2f ms/token; misses on %.0f off %.0f\n",
                        round, plain, t3.ms_per_token, t6.ms_per_token, t6.misses, off.misses);
            if (plain > 0) f.plain_ms.push_back(plain);
            if (t3.ms_per_token > 0) f.tap3_ms.push_back(t3.ms_per_token);
            // Misses are kept only with a valid time, since a failed run carries 0 misses and
            // would pull the median and minimum down.
            if (t6.ms_per_token > 0) {
                f.tap6_ms.push_back(t6.ms_per_token);
                f.misses_on.push_back(t6.misses);
                f.resident_on.push_back(t6.resident_pct);
            }
            if (off.ms_per_token > 0) {
                f.misses_off.push_back(off.misses);
                f.resident_off.push_back(off.resident_pct);
            }
        }
    }
    cv_g72_14();

    // The ratios below divide one median by another and one minimum by another, instead of pairing
    // runs: medians of 30 and 12 ms print 2.50.
    const double plain_med = median(f.plain_ms), plain_min = minimum(f.plain_ms);
    std::printf("\n(a) ms per emitted token (median / min)\n");
    std::printf("  plain greedy steps   %8.3f / %8.3f\n", plain_med, plain_min);
    std::printf("  center-tap 3 branch  %8.3f / %8.3f   ratio %.2f / %.2f  (target <= 2.00)\n", median(f.tap3_ms),
                minimum(f.tap3_ms), median(f.tap3_ms) / plain_med, minimum(f.tap3_ms) / plain_min);
    std::printf("  center-tap 6 branch  %8.3f / %8.3f   ratio %.2f / %.2f  (target <= 3.00)\n", median(f.tap6_ms),
                minimum(f.tap6_ms), median(f.tap6_ms) / plain_med, minimum(f.tap6_ms) / plain_min);
    // Sums grow with the number of runs kept, so the total ratio compares like with like only when
    // both lists are equally long; the median ratio is less sensitive to that.
    double on = 0, off = 0;
    for (double x : f.misses_on) on += x;
    for (double x : f.misses_off) off += x;
    std::printf("\n(b) expert-cache misses of six-branch runs, mode 2 kept (median / min / total)\n");
    std::printf("  bias off  %8.1f / %8.1f / %8.0f   resident selections %.1f %%\n", median(f.misses_off),
                minimum(f.misses_off), off, median(f.resident_off));
    std::printf("  bias on   %8.1f / %8.1f / %8.0f   resident selections %.1f %%\n", median(f.misses_on),
                minimum(f.misses_on), on, median(f.resident_on));
    // A ratio prints as 0 when its bias-off figure is 0, which avoids a division by zero and does
    // not mean that the bias removed every miss.
    std::printf("  ratio on/off  median %.3f  total %.3f  (target <= 0.75)\n",
                median(f.misses_off) > 0 ? median(f.misses_on) / median(f.misses_off) : 0.0, off > 0 ? on / off : 0.0);
    return 0;
}
