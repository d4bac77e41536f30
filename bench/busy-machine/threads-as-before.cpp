// Today's compute threads, for the benchmark's baseline engine: every thread
// a context was created with works in every turn, and nothing is timed.
// Linked in place of the engine's own compute-threads.cpp (the linker then
// never pulls that in).
#include "platform/platform.h"
#include "threads/compute-threads.h"

void time_compute_threads(llama_context *, const llama_model *, int32_t, bool) {}
void retime_stale_compute_threads() {}
void fit_compute_threads() {}
double compute_threads_before_decode(llama_context *, int32_t) { return 0; }
void note_decode_time(llama_context *, int32_t, double) {}
// Today's engine reads no load: every hardware thread is free to it.
machine_load current_machine_load() {
    return {platform_hardware_threads(), platform_online_processors(), -1};
}
