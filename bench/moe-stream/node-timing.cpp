/*
 * Charges the time of each graph node to a kind chosen from its operation. The scheduler calls the
 * callback twice per node, first to ask and then with the result ready, and the node_timing behind
 * user_data carries the start time and the wrapped callback's wish from one call to the other. One
 * node is pending at a time, so a node_timing cannot serve two graphs running at once.
 */
#include "node-timing.h"

#include "ggml.h"

#include <chrono>

namespace {

uint64_t now_ns() {
    return (uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_layout(const ggml_tensor * t) {
    switch (t->op) {
        case GGML_OP_NONE:
        case GGML_OP_VIEW:
        case GGML_OP_RESHAPE:
        case GGML_OP_PERMUTE:
        case GGML_OP_TRANSPOSE:
            return true;
        default:
            return false;
    }
}

} // namespace

const char * node_kind_name(int kind) {
    switch (kind) {
        case NODE_EXPERT_PRODUCT: return "expert products (MUL_MAT_ID)";
        case NODE_DENSE_PRODUCT:  return "dense products (MUL_MAT)";
        case NODE_COPY:           return "copies and gathers (CPY, CONT, GET_ROWS, SET_ROWS, DUP)";
        default:                  return "everything else";
    }
}

node_kind node_kind_of(const ggml_tensor * t) {
    switch (t->op) {
        case GGML_OP_MUL_MAT_ID:
            return NODE_EXPERT_PRODUCT;
        case GGML_OP_MUL_MAT:
            return NODE_DENSE_PRODUCT;
        case GGML_OP_CPY:
        case GGML_OP_CONT:
        case GGML_OP_GET_ROWS:
        case GGML_OP_SET_ROWS:
        case GGML_OP_DUP:
            return NODE_COPY;
        default:
            return NODE_OTHER;
    }
}

bool node_timing_callback(ggml_tensor * t, bool ask, void * user_data) {
    node_timing & nt = *static_cast<node_timing *>(user_data);
    if (ask) {
        bool wants = false;
        if (nt.wrapped) {
            const uint64_t t0 = now_ns();
            wants = nt.wrapped(t, true, nt.wrapped_data);
            nt.times.wrapped_ns += now_ns() - t0;
        }
        nt.node = t;
        nt.wrapped_wants = wants;
        // Every node is asked for: the scheduler computes it alone, next.
        nt.asked_at_ns = now_ns();
        return true;
    }
    const uint64_t done = now_ns();
    // Without a matching ask there is no valid start time, so nothing is charged and the wrapped
    // callback is not called.
    if (t != nt.node) {
        nt.times.unpaired += 1;
        return true;
    }
    // The start was taken after the wrapped callback's ask returned: if that ran from 1000 to 1400
    // and the node is done at 2000, dt is 600 and the 400 go to wrapped_ns.
    const uint64_t dt = done - nt.asked_at_ns;
    const node_kind kind = node_kind_of(t);
    nt.times.ns[kind] += dt;
    nt.times.count[kind] += 1;
    // These operations also fall under NODE_OTHER, so layout_ns is a part of that kind's time and
    // must not be added to it.
    if (is_layout(t)) {
        nt.times.layout_ns += dt;
        nt.times.layout_count += 1;
    }
    nt.node = nullptr;
    bool go_on = true;
    if (nt.wrapped_wants) {
        const uint64_t t0 = now_ns();
        go_on = nt.wrapped(t, false, nt.wrapped_data);
        nt.times.wrapped_ns += now_ns() - t0;
    }
    nt.wrapped_wants = false;
    // A false from the wrapped callback stops the scheduler's computation, just as it would
    // unwrapped.
    return go_on;
}

void node_timing_reset(node_timing & timing) {
    timing.times = node_times{};
}
