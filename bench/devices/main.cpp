// The engine on its devices against a plain llama.h loop on the same devices
// and settings: the same greedy turn (model, prompt, threads, token count)
// through cv_g72_07 + cv_g72_09 and through llama_decode directly. Each side
// runs in a process of its own (side-run.h), two such processes make a pair
// whose rounds take turns, and several pairs are run (process-pairs.h): a
// process's memory placement alone moves its decode speed by several
// percent. Two comparisons:
// - all layers on the GPU the library found (target: exports / plain loop at
//   least 0.95, prefill and decode);
// - the CPU with a BLAS back end installed: the engine, which lets BLAS in
//   only when it wins its timing at the load, against the CPU back end alone
//   (target: at least 0.97), and, for the record, against the plain loop with
//   BLAS registered as the library would take it.
// Prints each pair's ratios, their middle and lowest, the speeds, what each
// side ran with, and the load average at the start and the end.
#include "devices-setup.h"
#include "load-average.h"
#include "process-pairs.h"
#include "side-run.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// A GPU round on the software device takes about three seconds a side, a CPU
// round under half a second, a round with BLAS taken about six: pairs and
// rounds so that the middle of the pairs' ratios holds still from run to run
// and the whole bench stays within about seven minutes.
constexpr pair_plan kGpu{bench_part::gpu, bench_side::plain, 7, 3};
constexpr pair_plan kCpu{bench_part::cpu, bench_side::plain, 21, 7};
constexpr pair_plan kRecord{bench_part::cpu, bench_side::plain_blas, 3, 1};

int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Runs the plan and tells how long it took.
bool run_timed(const pair_plan & plan, std::vector<process_pair> & pairs, double & seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = run_pairs(plan, pairs);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok;
}

void print_plan(const char * what, const pair_plan & plan, const process_pair & first, double seconds) {
    const run_timing & round = first.engine_rounds.front();
    std::printf("%s: %d process pairs of %d round%s a side after a warm-up round, %d prompt tokens, %d new tokens, "
                "%.0f s\n",
                what, plan.pairs, plan.rounds, plan.rounds == 1 ? "" : "s", round.prompt_tokens, round.new_tokens,
                seconds);
}

}  // namespace

int main(int argc, char ** argv) {
    side_request side;
    if (side_from_args(argc, argv, side)) {
        return run_side(side);
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s (no arguments)\n", argv[0]);
        return 2;
    }
    const char * policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("devices bench: %s, load count %d threads, OMP_WAIT_POLICY %s, %d CPUs usable, load average %s\n",
                DEVICES_BENCH_MODEL, kLoadThreads, policy != nullptr ? policy : "unset", usable_cpus(),
                load_average().c_str());
    std::fflush(stdout);

    double                    seconds = 0;
    std::vector<process_pair> gpu;
    if (!run_timed(kGpu, gpu, seconds)) {
        return 1;
    }
    if (!gpu.front().engine.missing.empty() || !gpu.front().other.missing.empty()) {
        std::printf("GPU: none found (set GGML_VK_VISIBLE_DEVICES=0 for the software device)\n");
    } else {
        print_plan("all layers on the GPU", kGpu, gpu.front(), seconds);
        report_pairs(gpu, "engine:", "plain loop:", 0.95);
    }
    std::fflush(stdout);

    std::vector<process_pair> cpu;
    if (!run_timed(kCpu, cpu, seconds)) {
        return 1;
    }
    print_plan("CPU, BLAS installed, engine against the CPU back end alone", kCpu, cpu.front(), seconds);
    report_pairs(cpu, "engine:", "plain loop:", 0.97);
    std::fflush(stdout);

    std::vector<process_pair> record;
    if (!run_timed(kRecord, record, seconds)) {
        return 1;
    }
    if (!record.front().other.missing.empty()) {
        std::printf("for the record: %s\n", record.front().other.missing.c_str());
    } else {
        print_plan("for the record: CPU alone against the plain loop with BLAS taken", kRecord, record.front(), seconds);
        std::printf("  (the first side is the engine on the CPU alone, the second the library taking BLAS)\n");
        report_pairs(record, "engine:", "with BLAS:", 0.0);
    }
    std::printf("load average at the end %s\n", load_average().c_str());
    return 0;
}
