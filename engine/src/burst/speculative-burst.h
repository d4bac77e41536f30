// Speculative decoding of the rest of a turn: the secondary model drafts a few
// tokens greedily, the main model checks them in one batch, and every draft
// that the main model's own pick confirms is emitted without a pass of its own.
#pragma once

#include "burst/burst-emit.h"

#include <llama.h>

#include <array>
#include <cstdint>

// True when the loaded models allow drafting for the running turn: a
// secondary model and context, a main model of at least the configured size,
// no harmony model, no open think block, a pending token, a limit above 48
// and vocabularies that agree.
bool speculative_burst_eligible();

// Brings the secondary context in line with the main history (keeping a
// shared prefix of 16 or more tokens). False when its decode failed.
bool speculative_burst_sync_secondary();

struct speculative_burst_result {
    int32_t r        = 0;  // 0, or -(code)-10 of a failed verification decode
    int32_t passes   = 0;  // main-model decode passes
    int32_t drafted  = 0;  // drafts verified
    int32_t accepted = 0;  // drafts the main model confirmed
    bool    fell_back = false;  // a tail could not be removed: the rest ran without drafts

    // Where the cycles' time went, for measurements.
    int32_t cycles        = 0;
    int32_t draft_decodes = 0;  // decode calls of the secondary between verifications
    int32_t verify_rows   = 0;  // rows of all verification batches, padding included
    // Cycles by the rows of their verification, padding included (the last
    // entry counts that many rows or more): verified alone, and beside
    // drafting ahead.
    std::array<int32_t, 9> alone_by_rows{};
    std::array<int32_t, 9> beside_by_rows{};
    int64_t draft_ns      = 0;  // the secondary catching up and drafting
    int64_t catch_up_ns   = 0;  // of that: the first decode of each cycle, which catches up
    int32_t catch_up_rows = 0;  // the rows of those decodes
    int64_t pick_ns       = 0;  // of that: choosing each draft from the secondary's logits
    int64_t verify_ns     = 0;  // the main model's verification decodes
    int64_t other_ns      = 0;  // picks, emission and the bookkeeping of both memories
    int32_t ahead_cycles  = 0;  // cycles whose drafts were made during the cycle before
    int32_t ahead_decodes = 0;  // decode calls of the secondary beside a verification
    int64_t ahead_wait_ns = 0;  // of other_ns: waiting for drafting ahead to finish or stop
    // The drafting ahead's worker: waking for its jobs, its decodes (and of
    // them the time on a processor), its picks, the times it was put off its
    // processor and changed processors.
    int64_t ahead_wake_ns       = 0;
    int64_t ahead_decode_ns     = 0;
    int64_t ahead_decode_cpu_ns = 0;
    int64_t ahead_pick_ns       = 0;
    int64_t ahead_involuntary   = 0;
    int32_t ahead_processors    = 0;
    int64_t sync_ns       = 0;  // bringing the secondary in line before the first cycle
    int32_t sync_tokens   = 0;  // that it decoded
    // The working threads each context decoded with (single tokens, batches).
    int32_t main_threads = 0, main_threads_batch = 0;
    int32_t sec_threads  = 0, sec_threads_batch  = 0;
};

// Runs draft cycles until the turn ends, a stop is requested or a decode
// fails. passes counts on from the given value.
speculative_burst_result speculative_burst_run(burst_emitter & e, bool stream_active, int32_t passes);

// The counts of the last run (for measurements); read under the engine mutex.
speculative_burst_result speculative_burst_last_run();

// The partial removal of a sequence's tail that drafting relies on (the
// library's llama_memory_seq_rm by default). Tests put in one that refuses,
// as a memory that cannot drop a tail does; nullptr restores the default.
using burst_seq_rm_fn = bool (*)(llama_memory_t mem, llama_seq_id seq, llama_pos p0, llama_pos p1);
void speculative_burst_set_seq_rm(burst_seq_rm_fn fn);
