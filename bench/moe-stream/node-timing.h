#pragma once

// Per-node timing of a decode: an evaluation callback that asks for every
// node, so that the scheduler computes the graph one node at a time, and
// charges the time from a node's ask to its done to the node's kind. It wraps
// another callback (the stream's, or none) and passes that one's asks and
// answers through unchanged; the wrapped callback's own work is timed apart,
// never as a node's.
//
// A stop per node wakes the compute threads once per node, so the figures
// are only comparable with others measured the same way.

#include "ggml-backend.h"

#include <cstdint>

enum node_kind : int {
    NODE_EXPERT_PRODUCT = 0, // MUL_MAT_ID
    NODE_DENSE_PRODUCT,      // MUL_MAT
    NODE_COPY,               // CPY, CONT, GET_ROWS, SET_ROWS, DUP
    NODE_OTHER,              // the rest, views included
    NODE_KINDS
};

const char * node_kind_name(int kind);
node_kind node_kind_of(const ggml_tensor * t);

// Plain data: it crosses a pipe inside decode_result.
struct node_times {
    uint64_t ns[NODE_KINDS] = {};
    uint64_t count[NODE_KINDS] = {};
    uint64_t layout_ns = 0;    // of NODE_OTHER: views, reshapes, permutes, transposes (no arithmetic)
    uint64_t layout_count = 0;
    uint64_t wrapped_ns = 0;   // inside the wrapped callback, its asks and answers
    uint64_t unpaired = 0;     // answers for a node other than the one last asked about (should stay 0)
};

struct node_timing {
    ggml_backend_sched_eval_callback wrapped = nullptr;
    void * wrapped_data = nullptr;
    node_times times;
    // The node last asked about, when its computation began, and whether
    // the wrapped callback asked for it (only then does it see the answer).
    const ggml_tensor * node = nullptr;
    uint64_t asked_at_ns = 0;
    bool wrapped_wants = false;
};

// user_data: a node_timing.
bool node_timing_callback(ggml_tensor * t, bool ask, void * user_data);

// Clears the figures (after the prompt, so that they cover the decode steps).
void node_timing_reset(node_timing & timing);
