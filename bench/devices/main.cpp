// The engine on its devices against a plain llama.h loop on the same devices
// and settings: the same greedy turn (model, prompt, threads, token count)
// through cv_g72_07 + cv_g72_09 and through llama_decode directly, alternated
// over several rounds in one run. Two comparisons:
// - all layers on the GPU the library found (target: exports / plain loop at
//   least 0.95, prefill and decode);
// - the CPU with a BLAS back end installed: the engine, which lets BLAS in
//   only when it wins its timing at the load, against the CPU back end alone
//   (target: at least 0.97), and, for
//   the record, the plain loop with BLAS registered as the library would
//   take it.
// Prints tokens per second, the best round's ratio and the middle of the
// rounds' own ratios, the thread counts and the load average.
#include "corvane_llama_moe.h"
#include "devices/accelerator-trial.h"
#include "devices/device-choice.h"
#include "export-run.h"
#include "load-average.h"
#include "workshop-prompt.h"
#include "plain-loop.h"
#include "threads/thread-tuning.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <libgen.h>

namespace {

constexpr int32_t k_threads    = 4;
constexpr int32_t k_ctx        = 4096;  // the engine raises a main context to 4096
// A round's prompt on the CPU takes about a tenth of a second and a decode on
// the software GPU about two: enough rounds that one disturbed round on either
// side does not move the middle of their ratios.
constexpr int32_t k_new_tokens = 64;
constexpr int     k_rounds     = 15;


double best(const std::vector<double> & v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

void quiet_log(ggml_log_level, const char *, void *) {}

struct series {
    std::vector<double> prefill, decode;
};

// Exports and plain loop in alternating order, the same token count on both.
bool compare(plain_loop & plain, const char * what, series & exp, series & base) {
    const std::string user     = workshop_notes();
    const std::string roles    = "system\x1fuser";
    const std::string contents = std::string(workshop_system()) + "\x1f" + user;
    run_timing e, p;
    for (int round = -1; round < k_rounds; ++round) {  // round -1 warms both up
        const bool exports_first = round % 2 == 0;
        bool ok = exports_first ? export_run(roles, contents, k_new_tokens, e) : true;
        plain.set_threads(e.decode_threads > 0 ? e.decode_threads : k_threads,
                          e.batch_threads > 0 ? e.batch_threads : k_threads);
        ok = ok && plain.run(workshop_system(), user, e.new_tokens > 0 ? e.new_tokens : k_new_tokens, p);
        ok = ok && (exports_first || export_run(roles, contents, k_new_tokens, e));
        if (!ok || e.prompt_tokens != p.prompt_tokens || e.new_tokens != p.new_tokens) {
            std::fprintf(stderr, "%s: round %d failed (prompt tokens %d / %d, new tokens %d / %d)\n", what, round,
                         e.prompt_tokens, p.prompt_tokens, e.new_tokens, p.new_tokens);
            return false;
        }
        if (round >= 0) {
            exp.prefill.push_back(prefill_tokens_per_s(e));
            exp.decode.push_back(decode_tokens_per_s(e));
            base.prefill.push_back(prefill_tokens_per_s(p));
            base.decode.push_back(decode_tokens_per_s(p));
        }
    }
    std::printf("%s: %d prompt tokens, %d new tokens, %d rounds, threads decode/batch %d/%d\n", what, e.prompt_tokens,
                e.new_tokens, k_rounds, e.decode_threads, e.batch_threads);
    return true;
}

void report(const char * what, const series & exp, const series & base, double target) {
    const double pr = best(exp.prefill) / best(base.prefill);
    const double dr = best(exp.decode) / best(base.decode);
    const double pm = paired_ratio(exp.prefill, base.prefill);
    const double dm = paired_ratio(exp.decode, base.decode);
    std::printf("  %s prefill tokens/s: %.1f against %.1f, best ratio %.3f, middle of round ratios %.3f\n", what,
                best(exp.prefill), best(base.prefill), pr, pm);
    std::printf("  %s decode  tokens/s: %.1f against %.1f, best ratio %.3f, middle of round ratios %.3f\n", what,
                best(exp.decode), best(base.decode), dr, dm);
    std::printf("  rounds' ratios, prefill / decode:");
    for (size_t i = 0; i < exp.prefill.size() && i < base.prefill.size(); ++i) {
        std::printf(" %.2f/%.2f", exp.prefill[i] / base.prefill[i], exp.decode[i] / base.decode[i]);
    }
    std::printf("\n  target >= %.2f (middle of round ratios): prefill %s, decode %s\n", target,
                pm >= target ? "met" : "MISSED", dm >= target ? "met" : "MISSED");
}

// The folder of ggml's back ends, from the file the CPU back end came from.
std::string backend_folder() {
    ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    Dl_info info{};
    if (cpu == nullptr || dladdr(ggml_backend_reg_name(ggml_backend_dev_backend_reg(cpu)), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    return std::string(dirname(path.data()));
}

}  // namespace

int main() {
    const std::string model = DEVICES_BENCH_MODEL;
    double load[12] = {};
    std::printf("devices bench: %s, load count %d threads, OMP_WAIT_POLICY %s, load average %s\n", model.c_str(),
                k_threads, std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "unset",
                load_average().c_str());

    // All layers on the GPU, when the library found one.
    cv_g72_22_set_gpu_layers(-1);
    if (cv_g72_02(model.c_str(), k_ctx, k_threads, 0, nullptr, 0, load) != 0) {
        std::fprintf(stderr, "cannot load %s\n", model.c_str());
        return 1;
    }
    if (devices_gpu_present()) {
        char running[256] = {};
        double layers[2]  = {};
        cv_g72_26_devices(running, sizeof running, nullptr, 0, layers);
        std::printf("GPU: %s, %.0f/%.0f layers\n", running, layers[0], layers[1]);
        llama_log_set(quiet_log, nullptr);
        std::vector<ggml_backend_dev_t> devices = devices_for_layers(99);
        plain_loop plain({model, k_ctx, k_threads, GGML_TYPE_Q8_0, 99, devices.data(), true});
        series exp, base;
        if (!plain.ready() || !compare(plain, "all layers on the GPU", exp, base)) {
            return 1;
        }
        report("exports / plain loop", exp, base, 0.95);
        cv_g72_15();
    } else {
        std::printf("GPU: none found (set GGML_VK_VISIBLE_DEVICES=0 for the software device)\n");
    }

    // The CPU; the engine has timed any BLAS back end found against it.
    cv_g72_22_set_gpu_layers(0);
    if (cv_g72_02(model.c_str(), k_ctx, k_threads, 0, nullptr, 0, load) != 0) {
        std::fprintf(stderr, "cannot load %s\n", model.c_str());
        return 1;
    }
    std::printf("accelerators found: %zu, kept after the load's timing: %s\n", accelerators_found().size(),
                accelerator_registered().empty() ? "none" : accelerator_registered().c_str());
    llama_log_set(quiet_log, nullptr);
    std::vector<ggml_backend_dev_t> none = devices_for_layers(0);
    {
        plain_loop plain({model, k_ctx, k_threads, GGML_TYPE_Q8_0, 0, none.data(), false});
        series exp, base;
        if (!plain.ready() || !compare(plain, "CPU, BLAS installed, engine against the CPU back end alone", exp, base)) {
            return 1;
        }
        report("exports / CPU alone", exp, base, 0.97);
    }
    const std::string blas = backend_folder() + "/libggml-blas.so";
    if (ggml_backend_reg_t reg = ggml_backend_load(blas.c_str())) {
        series cpu_alone, with_blas;
        {
            plain_loop plain({model, k_ctx, k_threads, GGML_TYPE_Q8_0, 0, none.data(), false});
            if (plain.ready() && compare(plain, "for the record: CPU alone against the plain loop with BLAS taken",
                                         cpu_alone, with_blas)) {
                std::printf("  (the first side is the engine on the CPU alone, the second the library with %s)\n",
                            blas.c_str());
                report("CPU alone / with BLAS", cpu_alone, with_blas, 0.0);
            }
        }
        ggml_backend_unload(reg);
    } else {
        std::printf("no BLAS back end at %s\n", blas.c_str());
    }
    std::printf("load average at the end %s\n", load_average().c_str());
    cv_g72_15();
    return 0;
}
