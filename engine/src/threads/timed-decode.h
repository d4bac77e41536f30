// A decode timed on the steady clock and cut off past a limit, as the thread
// and accelerator timings take them.
#pragma once

#include <llama.h>

// The library's decode of batch on ctx, cut off (result 2, as a stop) once
// it runs past limit_s; ctx's abort polls the engine's stop again afterwards.
int32_t decode_with_cut_off(llama_context * ctx, const llama_batch & batch, double limit_s);

// Seconds for decoding batch on ctx; -1 when the decode failed or was cut off
// past limit_s.
double timed_decode(llama_context * ctx, const llama_batch & batch, double limit_s);

// A decode cut off on purpose is no error: the library's messages are
// dropped while one of these lives.
struct quiet_library_log {
    quiet_library_log();
    ~quiet_library_log();
    quiet_library_log(const quiet_library_log &)             = delete;
    quiet_library_log & operator=(const quiet_library_log &) = delete;
};
