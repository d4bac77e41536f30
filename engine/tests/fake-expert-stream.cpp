/*
 * Stands in for the expert stream behind its C interface: a stub either turns its call into one
 * line of text or answers with a plain value. The lines gather in one shared record, in call
 * order. Statistics and the eval callback come out of that same record, so a test fills it before
 * running the code that asks for them. Simple queries, such as the loading flag and the probe
 * count, leave no line.
 */
#include "fake-expert-stream.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

// Built on first use and kept for the whole run, so calls pile up across tests until one clears
// them.
fake_expert_stream & fake_stream() {
    static fake_expert_stream f;
    return f;
}

namespace {
void log_call(const char * fmt, ...) __attribute__((format(printf, 1, 2)));
void log_call(const char * fmt, ...) {
    // Longer text is cut at 255 characters; the longest line here, a layer with six 20-digit
    // numbers, takes 131.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fake_stream().calls.emplace_back(buf);
}
}  // namespace

extern "C" {

void expert_stream_set_loading(int flag) { log_call("set_loading %d", flag); }
int  expert_stream_is_loading(void) { return 0; }
void expert_stream_add_mapping(const void *, uint64_t) { log_call("add_mapping"); }
void expert_stream_remove_mapping(const void *, uint64_t) { log_call("remove_mapping"); }
void expert_stream_prepare_model_params(struct llama_model_params * p) {
    log_call("prepare_model_params load_mode=%d extra_bufts=%d", static_cast<int>(p->load_mode),
             p->use_extra_bufts ? 1 : 0);
}
void expert_stream_model_mapped(const char *) { log_call("model_mapped"); }
ggml_backend_sched_eval_callback expert_stream_eval_callback(void) { return fake_stream().eval; }
void expert_stream_model_releasing(void) { log_call("model_releasing"); }
int  expert_stream_open(const char *, int enable) {
    log_call("open %d", enable);
    return 0;
}
void expert_stream_register_range(uint64_t offset, uint64_t size) {
    log_call("range %" PRIu64 " %" PRIu64, offset, size);
}
void expert_stream_register_layer(uint64_t o1, uint64_t s1, uint64_t o2, uint64_t s2, uint64_t o3, uint64_t s3) {
    log_call("layer %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64, o1, s1, o2, s2, o3, s3);
}
void expert_stream_pool_create(uint64_t max_slice, uint64_t budget) {
    log_call("pool %" PRIu64 " %" PRIu64, max_slice, budget);
}
void expert_stream_pin_range(uint64_t offset, uint64_t size) {
    log_call("pin %" PRIu64 " %" PRIu64, offset, size);
}
void expert_stream_new_turn(void) { log_call("new_turn"); }
void expert_stream_clear(void) { log_call("clear"); }
void expert_stream_close(void) { log_call("close"); }
void expert_stream_get_stats(struct expert_stream_stats * out) {
    log_call("get_stats");
    if (out != nullptr) *out = fake_stream().stats;
}
// Leaves no line and zeroes the working set, which lets a test tell a peek from get_stats.
void expert_stream_peek_stats(struct expert_stream_stats * out) {
    if (out != nullptr) {
        *out = fake_stream().stats;
        out->working_set_mib = 0.0;
    }
}
int expert_stream_probe_count(int * out) {
    if (out != nullptr) *out = 0;
    return 0;
}
double expert_stream_plan_seconds(void) { return 0.0; }
int    expert_stream_prewarm(void) { return 0; }
double system_swap_mib(void) { return 0.0; }

}  // extern "C"
