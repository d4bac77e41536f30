// The exports that empty a slot or the KV cache. With nothing loaded each one
// finds an empty slot and returns.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"

namespace {
void clear_main_memory() {
    if (g_engine.main_ctx != nullptr) {
        // Metadata only: the buffers are overwritten by the next prefill anyway.
        llama_memory_clear(llama_get_memory(g_engine.main_ctx), false);
    }
    g_engine.main_history.clear();
}
}  // namespace

extern "C" {

void cv_g72_04(void) {
    api_guarded_void([] {
        engine_lock lock;
        engine_free_secondary();
    });
}

void cv_g72_14(void) {
    api_guarded_void([] {
        engine_lock lock;
        clear_main_memory();
        g_engine.answer.clear();
        // A pending token would be decoded at a stale position into the
        // emptied cache and continue as garbage: the turn ends here, the way
        // cv_g72_20_reset_kv ends it.
        g_engine.pending_token = -1;
        turn_end();
        expert_stream_clear();
    });
}

void cv_g72_15(void) {
    api_guarded_void([] {
        engine_lock lock;
        engine_free_main();
    });
}

void cv_g72_20_reset_kv(void) {
    api_guarded_void([] {
        engine_lock lock;
        clear_main_memory();
        g_engine.position      = 0;
        g_engine.pending_token = -1;
        turn_end();
    });
}

}  // extern "C"
