#include "export-run.h"

#include "corvane_llama_moe.h"
#include "state/engine-state.h"

#include <chrono>

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

bool export_run(const std::string & roles, const std::string & contents, int32_t max_tokens, run_timing & out) {
    cv_g72_20_reset_kv();  // a full prefill every run, as in the plain loop
    double prefill[8] = {};
    const auto t0 = std::chrono::steady_clock::now();
    if (cv_g72_07(roles.c_str(), contents.c_str(), 2, 0.0f, max_tokens, prefill) != 0) {
        return false;
    }
    out.prefill_ms    = ms_since(t0);
    out.prompt_tokens = static_cast<int32_t>(prefill[0]);

    char    buf[512];
    double  step[10] = {};
    int32_t r        = 1;
    const auto t1 = std::chrono::steady_clock::now();
    while (r > 0) {
        int32_t len = 0;
        r = cv_g72_09(buf, sizeof buf, &len, step);
    }
    out.decode_ms  = ms_since(t1);
    out.new_tokens = static_cast<int32_t>(step[0]);
    // The counts the turn ran with: the engine fits them when the turn starts.
    out.decode_threads = llama_n_threads(g_engine.main_ctx);
    out.batch_threads  = llama_n_threads_batch(g_engine.main_ctx);
    return r == 0;
}
