// The expert stream of engine_libext behind the engine's own seam: every
// operation forwards one-to-one, and the four model-life hooks place the
// stream around the loader (no mapper hook exists in the library).
#include "stream/expert-stream.h"

#include "moe-stream.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// Non-null only from a successful expert_stream_model_mapped until expert_stream_model_releasing;
// the size has meaning only while this is set.
void *   g_view_base = nullptr; // the main model's mapped view, while it lives
uint64_t g_view_size = 0;

// The record is copied as raw bytes, so both structs must keep the same field order and types; the
// assertion compares only their total size.
void copy_stats(const moe_stream_stats & in, expert_stream_stats * out) {
    static_assert(sizeof(moe_stream_stats) == sizeof(expert_stream_stats), "one 96-byte record");
    std::memcpy(out, &in, sizeof(in));
}

} // namespace

extern "C" {

void expert_stream_set_loading(int flag) { moe_stream_set_loading(flag); }
int  expert_stream_is_loading(void) { return moe_stream_is_loading(); }

// The library takes a non-const pointer, hence the cast here and in the removal below.
void expert_stream_add_mapping(const void *base, uint64_t size) { moe_stream_add_mapping(const_cast<void *>(base), size); }
void expert_stream_remove_mapping(const void *base, uint64_t size) {
    moe_stream_remove_mapping(const_cast<void *>(base), size);
}

void expert_stream_prepare_model_params(struct llama_model_params *params) { moe_stream_prepare_model_params(params); }

// The size is read before the file is mapped, because the later removal needs the same base and
// size. A null path, a failed stat or a non-zero mapping result leaves both globals untouched, so
// releasing then has no view to remove.
void expert_stream_model_mapped(const char *path) {
    struct stat st{};
    void * base = nullptr;
    if (path != nullptr && ::stat(path, &st) == 0 && moe_stream_add_file_mapping(path, &base) == 0) {
        g_view_base = base;
        g_view_size = (uint64_t) st.st_size;
    }
}

// Hands back the address of the library's callback without calling it.
ggml_backend_sched_eval_callback expert_stream_eval_callback(void) { return moe_stream_eval_callback; }

void expert_stream_model_releasing(void) {
    // The stream must let go of the view before the loader unmaps it.
    moe_stream_close();
    // Null means no view was recorded. Clearing both fields after the removal keeps a second call
    // from removing the same view twice; it would only close the stream again.
    if (g_view_base != nullptr) {
        moe_stream_remove_mapping(g_view_base, g_view_size);
        g_view_base = nullptr;
        g_view_size = 0;
    }
}

// The library's result is returned unchanged, so its codes must match those listed in the header.
int  expert_stream_open(const char *path, int enable) { return moe_stream_open(path, enable); }
void expert_stream_register_range(uint64_t offset, uint64_t size) { moe_stream_register_range(offset, size); }
void expert_stream_register_layer(uint64_t off1, uint64_t slice1, uint64_t off2, uint64_t slice2, uint64_t off3,
                                  uint64_t slice3) {
    moe_stream_register_layer(off1, slice1, off2, slice2, off3, slice3);
}
void expert_stream_pool_create(uint64_t max_slice, uint64_t budget_bytes) { moe_stream_pool_create(max_slice, budget_bytes); }
void expert_stream_pin_range(uint64_t offset, uint64_t size) { moe_stream_pin_range(offset, size); }
void expert_stream_new_turn(void) { moe_stream_new_turn(); }
void expert_stream_clear(void) { moe_stream_clear(); }
void expert_stream_close(void) { moe_stream_close(); }

// The library fills a zeroed local record of its own type, which is then copied out; with a null
// out the library is not called at all.
void expert_stream_get_stats(struct expert_stream_stats *out) {
    if (out != nullptr) {
        moe_stream_stats s{};
        moe_stream_get_stats(&s);
        copy_stats(s, out);
    }
}

// fill_step_stats takes this road while a turn is running and expert_stream_get_stats once it is
// over.
void expert_stream_peek_stats(struct expert_stream_stats *out) {
    if (out != nullptr) {
        moe_stream_stats s{};
        moe_stream_peek_stats(&s);
        copy_stats(s, out);
    }
}

int    expert_stream_probe_count(int *out) { return moe_stream_probe_count(out); }
double expert_stream_plan_seconds(void) { return moe_stream_plan_seconds(); }
int    expert_stream_prewarm(void) { return moe_stream_prewarm(); }
double system_swap_mib(void) { return moe_stream_system_swap_mib(); }

}  // extern "C"
