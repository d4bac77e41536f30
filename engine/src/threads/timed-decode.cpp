/*
 * Runs a decode under a time limit by lending the context an abort callback that checks both the
 * engine's stop and a deadline on the steady clock. timed_decode wraps this and turns the result
 * into seconds, while quiet_library_log silences both library logs for its lifetime.
 */
#include "threads/timed-decode.h"

#include "platform/platform.h"
#include "state/engine-state.h"

#include <ggml.h>

#include <cstdint>

namespace {

struct timing_deadline {
    int64_t until_ns = 0;
};

bool deadline_or_stop(void * user_data) {
    const auto * d = static_cast<const timing_deadline *>(user_data);
    return stop_requested() || platform_steady_ns() > d->until_ns;
}

void drop_library_log(enum ggml_log_level, const char *, void *) {}

}  // namespace

int32_t decode_with_cut_off(llama_context * ctx, const llama_batch & batch, double limit_s) {
    const library_errors_expected expected;
    timing_deadline               deadline{platform_steady_ns() + static_cast<int64_t>(limit_s * 1e9)};
    llama_set_abort_callback(ctx, deadline_or_stop, &deadline);
    const int32_t r = llama_decode(ctx, batch);
    // The deadline lives on this stack frame, so the context must stop pointing at it before the
    // function returns.
    llama_set_abort_callback(ctx, abort_flag_callback, nullptr);
    return r;
}

double timed_decode(llama_context * ctx, const llama_batch & batch, double limit_s) {
    const int64_t t0 = platform_steady_ns();
    const int32_t r  = decode_with_cut_off(ctx, batch, limit_s);
    const int64_t t1 = platform_steady_ns();
    return r == 0 ? static_cast<double>(t1 - t0) / 1e9 : -1.0;
}

quiet_library_log::quiet_library_log() {
    llama_log_set(drop_library_log, nullptr);
    ggml_log_set(drop_library_log, nullptr);
}

quiet_library_log::~quiet_library_log() {
    // The engine's callback is installed by name, so when two of these overlap, the first to end
    // brings the messages back.
    llama_log_set(engine_log_callback, nullptr);
    ggml_log_set(engine_log_callback, nullptr);
}
