// Prompt analysis: runs the router over the prompt, keeps its findings for the
// turn and hands back the channel mode, glyph codes and statistics. Works
// without a model. The cue sections and the advisory cue of the secondary
// model are not built yet, so the cue comes back empty.
#include "corvane_llama_moe.h"

#include "analysis/ch1-seam.h"
#include "api/api-guard.h"
#include "platform/platform.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"

#include <algorithm>

extern "C" {

int32_t cv_g72_05(const char * prompt, int32_t /*max_cue_tokens*/, int32_t /*reserved*/, char * cue_out,
                  int32_t cue_cap, uint32_t * codes_out, double * stats) {
    if (prompt == nullptr || cue_out == nullptr || codes_out == nullptr || stats == nullptr || cue_cap < 1) {
        return -1;
    }
    return api_guarded(-1, [&]() -> int32_t {
        engine_lock lock;
        g_stop_flag.store(false, std::memory_order_relaxed);
        cue_out[0] = '\0';
        std::fill(codes_out, codes_out + 8, 0u);
        std::fill(stats, stats + 10, 0.0);

        const int64_t t0 = platform_steady_ns();
        ch1_result r = ch1_route_prompt(std::string_view(prompt));
        r.analysis_ms = static_cast<double>(platform_steady_ns() - t0) / 1e6;
        std::copy(r.glyph_codes.begin(), r.glyph_codes.end(), codes_out);

        g_engine.exact          = r.exact;
        g_engine.exact_value    = r.exact_value;
        g_engine.explanation    = r.explanation;
        g_engine.negation       = r.negation;
        g_engine.negation_words = r.negation_words;

        expert_stream_stats rec{};
        expert_stream_get_stats(&rec);
        stats[0] = r.analysis_ms;
        stats[1] = r.negation ? 1.0 : 0.0;
        stats[2] = r.exact ? 1.0 : 0.0;
        stats[3] = r.exact ? r.exact_value : 0.0;
        stats[8] = process_working_set_mib();
        stats[9] = rec.reserved;
        return r.channel_mode;
    });
}

}  // extern "C"
