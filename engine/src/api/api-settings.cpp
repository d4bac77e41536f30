// The small exports that only store settings, raise the stop flag or read the
// live counters. Only cv_g72_01 takes the mutex.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "platform/platform.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"

#include <algorithm>

extern "C" {

void cv_g72_01(int32_t mib) {
    api_guarded_void([&] {
        engine_lock lock;
        // Anything below 1 is stored as 0 and anything above 8192 as 8192: -5 gives 0, 600 stays
        // 600, 10000 gives 8192.
        g_engine.slab_budget_mib.store(mib < 1 ? 0 : std::min<int32_t>(mib, 8192), std::memory_order_relaxed);
    });
}

// Takes no mutex, because a blocking turn holds it until it returns; a stop that waited for it
// would arrive after the turn it was meant to end.
void cv_g72_13(void) {
    // While no turn runs there is nothing to stop: the request is dropped.
    if (g_turn_running.load(std::memory_order_relaxed)) {
        g_stop_flag.store(true, std::memory_order_relaxed);
    }
}

// Fills eight doubles without the engine mutex, so a caller can poll it during a blocking turn.
// The counters are loaded one after another and need not describe the same instant.
void cv_g72_16(double * out) {
    if (out == nullptr) {
        return;
    }
    api_guarded_void([&] {
        const int64_t start = g_engine.turn_start_ns.load(std::memory_order_relaxed);
        expert_stream_stats rec{};
        expert_stream_peek_stats(&rec);
        out[0] = g_engine.phase.load(std::memory_order_relaxed);
        out[1] = g_engine.live_tokens.load(std::memory_order_relaxed);
        out[2] = g_engine.live_passes.load(std::memory_order_relaxed);
        out[3] = g_engine.live_branches.load(std::memory_order_relaxed);
        // Elapsed seconds since the turn's start: a difference of 2500000000 ns gives 2.5. A start
        // of 0 or less counts as no start time and gives 0 rather than the whole steady-clock
        // reading.
        out[4] = start > 0 ? static_cast<double>(platform_steady_ns() - start) * 1e-9 : 0.0;
        out[5] = static_cast<double>(rec.bytes_read) / (1024.0 * 1024.0);
        out[6] = rec.avg_mib_s;
        out[7] = process_working_set_mib();
    });
}

int32_t cv_g72_19_get_elastic_tier(void) {
    return g_engine.elastic_tier.load(std::memory_order_relaxed);
}

int32_t cv_g72_19_set_elastic_tier(int32_t tier, int32_t width) {
    // Both values are checked before either is stored, so a rejected call changes neither: tier 2
    // with width 300 returns -1 and the old pair stays.
    if (tier < 0 || tier > 3 || width < 1 || width > 256) {
        return -1;
    }
    g_engine.elastic_tier.store(tier, std::memory_order_relaxed);
    g_engine.elastic_width.store(width, std::memory_order_relaxed);
    return 0;
}

// Only stores the number, exactly as given and negative values included; this call itself neither
// loads nor moves a layer.
void cv_g72_22_set_gpu_layers(int32_t n) {
    g_engine.gpu_layers.store(n, std::memory_order_relaxed);
}

}  // extern "C"
