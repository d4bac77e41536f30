// Logits probe and the expert statistics of the last turn. The probe is not
// built yet and reports a missing model; the turn statistics read the stream.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"

#include <algorithm>

extern "C" {

int32_t cv_g72_12(const char * text, float * logits_out, int32_t cap, double * stats) {
    return api_guarded(-1, [&]() -> int32_t {
        engine_lock lock;
        if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || text == nullptr ||
            logits_out == nullptr || cap <= 0 || stats == nullptr) {
            return -1;
        }
        return -1;
    });
}

void cv_g72_24_last_moe_turn_stats(double * out) {
    if (out == nullptr) {
        return;
    }
    api_guarded_void([&] {
        expert_stream_stats rec{};
        expert_stream_get_stats(&rec);
        out[0] = static_cast<double>(rec.bytes_read) / (1024.0 * 1024.0);
        out[1] = rec.avg_mib_s;
        out[2] = std::clamp(rec.pct_served, 0.0, 100.0);
        out[3] = rec.slab_mib;
        out[4] = rec.reserved;
        out[5] = static_cast<double>(rec.experts_read);
    });
}

}  // extern "C"
