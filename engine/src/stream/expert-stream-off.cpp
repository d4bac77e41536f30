// The expert stream while streaming is not built into this library: every
// operation is accepted and nothing is streamed. The engine's call sites stay
// the same when the real stream replaces this file.
#include "stream/expert-stream.h"

#include "platform/platform.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> g_loading{false};
}

extern "C" {

void expert_stream_set_loading(int flag) { g_loading.store(flag != 0, std::memory_order_relaxed); }
int  expert_stream_is_loading(void) { return g_loading.load(std::memory_order_relaxed) ? 1 : 0; }

void expert_stream_add_mapping(const void *, uint64_t) {}
void expert_stream_remove_mapping(const void *, uint64_t) {}

void expert_stream_prepare_model_params(struct llama_model_params *) {}
void expert_stream_model_mapped(const char *) {}
ggml_backend_sched_eval_callback expert_stream_eval_callback(void) { return nullptr; }
void expert_stream_model_releasing(void) {}

int expert_stream_open(const char *path, int /*enable*/) {
    expert_stream_close();
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    // Streaming off: the model runs from its mapping whatever was asked.
    return 0;
}

void expert_stream_register_range(uint64_t, uint64_t) {}
void expert_stream_register_layer(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {}
void expert_stream_pool_create(uint64_t, uint64_t) {}
void expert_stream_pin_range(uint64_t, uint64_t) {}
void expert_stream_new_turn(void) {}
void expert_stream_clear(void) {}
void expert_stream_close(void) {}

void expert_stream_peek_stats(struct expert_stream_stats *out) {
    if (out == nullptr) {
        return;
    }
    std::memset(out, 0, sizeof(*out));
    out->slab_mib = EXPERT_STREAM_STAGING_MIB;
}

void expert_stream_get_stats(struct expert_stream_stats *out) {
    if (out == nullptr) {
        return;
    }
    expert_stream_peek_stats(out);
    out->working_set_mib = platform_working_set_mib();
}

int expert_stream_probe_count(int *out) {
    if (out != nullptr) {
        *out = 0;
    }
    return 0;
}

double expert_stream_plan_seconds(void) { return 0.0; }
int    expert_stream_prewarm(void) { return 0; }
double system_swap_mib(void) { return 0.0; }

}  // extern "C"
