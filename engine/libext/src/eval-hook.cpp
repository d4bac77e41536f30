// The evaluation callback: the scheduler asks about every node before it
// computes it. Asking for the router's top-k node makes the scheduler compute
// the graph up to it, so when the layer's expert products are asked about
// next, the selected ids are already there and no product has run.

#include "moe-stream.h"

#include "product-sources.h"
#include "router-bias-hook.h"
#include "router-lookahead.h"
#include "slab-schedule.h"
#include "stream-schedule.h"
#include "stream-state.h"
#include "sys-io.h"

#include "ggml-backend.h"
#include "ggml.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr const char * TOPK_PREFIX = "ffn_moe_topk-";

const ggml_tensor * g_last_topk = nullptr;

// The node the callback last stopped at and when it let the graph go on:
// the time until that node's answer is the graph computing up to it.
struct stop_mark {
    const ggml_tensor * node = nullptr;
    uint64_t            at_ns = 0;
};
stop_mark g_stop;

void count_segment(const ggml_tensor * t, uint64_t now) {
    if (t != g_stop.node) {
        return;
    }
    stream_counters & c = stream().c;
    (t->op == GGML_OP_MUL_MAT_ID ? c.product_ns : c.router_ns) += now - g_stop.at_ns;
    g_stop.node = nullptr;
}

bool is_topk(const ggml_tensor * t) {
    return std::strncmp(t->name, TOPK_PREFIX, std::strlen(TOPK_PREFIX)) == 0;
}

// Distinct ids of a strided I32 [n_used, n_tokens] view, ascending.
void gather_ids(const ggml_tensor * ids, int64_t n_expert, std::vector<int32_t> & out) {
    static thread_local std::vector<uint8_t> seen;
    seen.assign((size_t) n_expert, 0);
    for (int64_t j = 0; j < ids->ne[1]; ++j) {
        const char * row = (const char *) ids->data + j * ids->nb[1];
        for (int64_t i = 0; i < ids->ne[0]; ++i) {
            const int32_t id = *(const int32_t *) (row + i * ids->nb[0]);
            if (id >= 0 && id < n_expert) {
                seen[(size_t) id] = 1;
            }
        }
    }
    out.clear();
    for (int64_t e = 0; e < n_expert; ++e) {
        if (seen[(size_t) e]) {
            out.push_back((int32_t) e);
        }
    }
}

bool is_expert_weight(const ggml_tensor * w) {
    return std::strstr(w->name, "_exps") != nullptr;
}

bool in_mapped_buffer(const ggml_tensor * w) {
    return w->buffer && std::strstr(ggml_backend_buffer_name(w->buffer), "Mapped") != nullptr;
}

// The stream cannot serve this model: put every remapped page back on the
// file so the stock products read the real weights, and stay off.
void refuse_stream() {
    stream_state & st = stream();
    stream_settle();
    stream_release_transients();
    slab_pool_clear(st.pool, stream_budget_inputs());
    slab_mode_teardown();
    stream_restore_all();
    stream_note_pool_figures();
    st.refused = true;
}

// True when the stream read this product's experts.
bool before_expert_product(ggml_tensor * node) {
    const ggml_tensor * w   = node->src[0];
    const ggml_tensor * ids = node->src[2];
    if (!w || !ids || ids->type != GGML_TYPE_I32) {
        return false;
    }
    int32_t tensor = -1;
    if (!stream_check(w->data, w->ne[2], (uint64_t) w->nb[2], &tensor)) {
        // An expert weight outside the mapping means the loader moved it
        // (repacked); another model's mapped experts are simply not ours.
        if (is_expert_weight(w) && !in_mapped_buffer(w)) {
            refuse_stream();
        }
        return false;
    }
    if (ids != g_last_topk) {
        // The ids come from a node this callback did not stop at, so they are
        // not computed yet: without them the layer cannot be read correctly.
        refuse_stream();
        return false;
    }
    stream_state & st = stream();
    st.experts_per_token = std::max(st.experts_per_token, (int32_t) ids->ne[0]);
    gather_ids(ids, w->ne[2], st.ids);
    if (st.ids.empty()) {
        return false;
    }
    if (st.slab_mode) {
        // A tensor outside the layers keeps reading the file mapping.
        return slab_schedule(node, tensor, ids) >= 0;
    }
    if (stream_schedule(tensor, st.ids.data(), (int32_t) st.ids.size()) < 0) {
        refuse_stream();
        return false;
    }
    return true;
}

} // namespace

extern "C" bool moe_stream_eval_callback(struct ggml_tensor * t, bool ask, void * /*user_data*/) {
    stream_state & st = stream();
    if (!ask) {
        count_segment(t, sys_now_ns());
        if (is_topk(t)) {
            const uint64_t t0 = sys_now_ns();
            // The bias settles the final ids before the layer's reads are planned.
            router_bias_on_topk(t);
            g_last_topk = t;
            if (st.prefetch_mode == 2) {
                router_lookahead_on_topk(t, st.lookahead_ids);
            }
            stream_layer_boundary();
            st.c.hook_ns += sys_now_ns() - t0;
        }
        return true;
    }
    if (t->op == GGML_OP_MUL_MAT_ID) {
        // A reused graph may still hold the slab sources of its last run.
        product_sources_restore(t);
    }
    if (!st.on || st.refused) {
        return false;
    }
    bool stop = false;
    if (t->op == GGML_OP_MUL_MAT_ID) {
        // Stopping after a streamed product lets the next one's reads arrive
        // while this one computes: its ask comes only after that. Each stop
        // is one more graph computation (a wake-up of every compute thread),
        // so there is none once the rest of the layer's reads are in, as
        // after the layer's last product or when all were cache hits.
        const uint64_t t0 = sys_now_ns();
        stop = before_expert_product(t) && st.product_stops &&
               (st.slab_mode ? slab_later_reads_pending() : stream_later_reads_pending());
        st.c.hook_ns += sys_now_ns() - t0;
    } else {
        stop = is_topk(t);
    }
    if (stop) {
        st.c.stops += 1;
        g_stop = { t, sys_now_ns() };
    }
    return stop;
}
