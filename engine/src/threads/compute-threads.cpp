#include "threads/compute-threads.h"

#include "platform/platform.h"
#include "state/engine-state.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int                       kLoadReadings = 3;
constexpr std::chrono::microseconds kReadingGap{100};

void fit(llama_context * ctx, const llama_model * model, int32_t context_threads, const machine_load & load) {
    if (ctx == nullptr || model == nullptr || context_threads < 1) {
        return;
    }
    const int32_t n = working_threads(context_threads, load, llama_model_size(model));
    if (n != llama_n_threads(ctx) || n != llama_n_threads_batch(ctx)) {
        llama_set_n_threads(ctx, n, n);
    }
}

}  // namespace

machine_load current_machine_load() {
    std::vector<int32_t> readings;
    for (int i = 0; i < kLoadReadings; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(kReadingGap);
        }
        const int32_t now = platform_runnable_tasks();
        readings.push_back(now);
        if (now < 0) {
            break;
        }
    }
    return machine_load_from_readings(platform_hardware_threads(), platform_online_processors(), readings);
}

void fit_compute_threads() {
    if (g_engine.main_ctx != nullptr || g_engine.sec_ctx != nullptr) {
        fit_compute_threads(current_machine_load());
    }
}

void fit_compute_threads(const machine_load & load) {
    fit(g_engine.main_ctx, g_engine.main_model, g_engine.main_threads, load);
    fit(g_engine.sec_ctx, g_engine.sec_model, g_engine.sec_threads, load);
}
