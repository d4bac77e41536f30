// The compute threads of the engine's contexts. A context keeps the count its
// load resolved (the caller's, or the automatic one) as a ceiling; how many
// of them work is timed when the model loads: batches (prefill) and single
// tokens (decode) apart, each at a few counts, the fastest kept. A turn's own
// decodes go on judging them: now and then a single token, or a large prompt
// batch, runs at a neighbouring count, and a clearly faster one takes over
// (count-judge.h), whatever the load average says. The counts are timed
// again at a turn's start when a decode has become much slower than its
// timing. The others sleep.
//
// A context that was not timed (a model too small for more than one thread,
// one whose experts stream from disk, a failed timing) fits its count at
// each turn's start to the model's size and the processors the rest of the
// machine leaves free.
#pragma once

#include "threads/thread-fit.h"

#include <llama.h>

// The machine as it is now. The count of tasks ready to run is the least of a
// few readings over a fraction of a millisecond, so that a moment's work
// elsewhere does not take a thread away for a whole turn.
machine_load current_machine_load();

// Right after a context was made: forgets what was timed for its slot (main
// or secondary) and, when may_time, times its counts on the memory as it is,
// which it leaves as it was. Nothing is timed when the model keeps only one
// thread busy.
void time_compute_threads(llama_context * ctx, const llama_model * model, int32_t context_threads, bool may_time);

// At a chat turn's start, once the memory holds only what the turn keeps:
// times the main context's counts again when its decode has become much
// slower than they were timed at, or they were marked stale.
void retime_stale_compute_threads();

// Sets the working threads of the main and the secondary context for the
// turn that starts: the timed counts, or the fit for the machine as it is
// now or as given.
void fit_compute_threads();
void fit_compute_threads(const machine_load & load);

// Right before the engine's decode loop decodes tokens on ctx in one call:
// sets the count the call should run at, which now and then is a trial.
// Gives the seconds after which a trial's decode should be cut off (its
// count collapsed; the rows are then decoded again), 0 when it is none.
double compute_threads_before_decode(llama_context * ctx, int32_t tokens);

// What the engine's decode loop measured: count tokens of ctx in one decode
// call took seconds. The context is left with its own counts again.
void note_decode_time(llama_context * ctx, int32_t tokens, double seconds);

// The timed counts of ctx, 0 and 0 when it has none.
struct timed_threads {
    int32_t decode = 0;
    int32_t batch  = 0;
};
timed_threads compute_threads_timed(const llama_context * ctx);

// The count a prompt batch of tokens would run at on ctx (trials aside), 0
// when ctx has no timing.
int32_t compute_threads_for_batch(const llama_context * ctx, int32_t tokens);

// The next chat turn's start times the main context's counts again.
void compute_threads_mark_stale();

// What the timing measures with: how long a decode takes. The engine's own
// is the library's decode on the steady clock; a test gives a machine of its
// own.
struct compute_threads_clock {
    // Seconds for decoding batch on ctx at its counts now; below 0 when the
    // decode failed or was cut off after limit_s.
    double (*decode)(llama_context * ctx, const llama_batch & batch, double limit_s) = nullptr;
};

// A member left null is the engine's own.
void compute_threads_set_clock(const compute_threads_clock & clock);
