// Decode speed of a Hadamard-folded model against its unfolded twin: the same
// weights, the folded one with a sign flip and a 128-wide block rotation in
// front of every folded product (and the inverse after the embedding lookup).
// The two alternate over several rounds in one run; prints tokens per second
// of each (median and fastest round) and the ratio folded / unfolded (target:
// at least 0.85, which a dense product in place of the fast transform misses).
#include "decode-loop.h"
#include "loading/hadamard-key-alias.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kThreads   = 4;  // the first argument overrides it (1 on a crowded machine)
constexpr int kNewTokens = 128;
constexpr int kRounds    = 11;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double fastest(const std::vector<double> & v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Silent, apart from noting that the library built the folded model's records.
bool g_folding_built = false;
void quiet_log(ggml_log_level, const char * text, void *) {
    if (text != nullptr && std::string(text).find("load_tensors_hadamard: loaded") != std::string::npos) {
        g_folding_built = true;
    }
}

}  // namespace

int main(int argc, char ** argv) {
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : kThreads;
    hadamard_key_alias_enable(true);  // the library reads the file's folding keys
    llama_log_set(quiet_log, nullptr);
    llama_backend_init();
    decode_loop folded(HADAMARD_BENCH_FOLDED, threads);
    const bool built = g_folding_built;
    decode_loop twin(HADAMARD_BENCH_TWIN, threads);
    if (!built) {
        std::fprintf(stderr, "the library did not build the folding of %s\n", HADAMARD_BENCH_FOLDED);
        return 1;
    }
    if (!folded.ready() || !twin.ready()) {
        std::fprintf(stderr, "cannot load %s or %s\n", HADAMARD_BENCH_FOLDED, HADAMARD_BENCH_TWIN);
        return 1;
    }
    const std::string prompt = "The workshop notes say the pump ran for several hours before the pressure fell";
    std::vector<double> f, t;
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms both up
        const bool folded_first = round % 2 == 0;
        const double a = (folded_first ? folded : twin).tokens_per_s(prompt, kNewTokens);
        const double b = (folded_first ? twin : folded).tokens_per_s(prompt, kNewTokens);
        const double rf = folded_first ? a : b;
        const double rt = folded_first ? b : a;
        if (rf <= 0.0 || rt <= 0.0) {
            std::fprintf(stderr, "round %d: a decode failed\n", round);
            return 1;
        }
        std::fprintf(stderr, "round %d: folded %.2f, unfolded %.2f tokens/s\n", round, rf, rt);
        if (round >= 0) {
            f.push_back(rf);
            t.push_back(rt);
        }
    }
    const double fm = median(f), tm = median(t), ff = fastest(f), tf = fastest(t);
    std::printf("Hadamard folding: width 1024, block 128, 4 layers, Q8_0, %d threads, %d tokens, %d rounds\n",
                threads, kNewTokens, kRounds);
    std::printf("  decode tokens/s median:  folded %.2f, unfolded %.2f, ratio %.3f\n", fm, tm, fm / tm);
    std::printf("  decode tokens/s fastest: folded %.2f, unfolded %.2f, ratio %.3f\n", ff, tf, ff / tf);
    std::printf("  target ratio >= 0.85: %s\n", fm / tm >= 0.85 ? "met" : "MISSED");
    return 0;
}
