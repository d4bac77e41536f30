/*
 * Keeps, for each block, the router weights of the block visited after it, and uses them to rank
 * that block's experts early. Each top-k call walks back to its router product, files that router
 * under the previous block, then multiplies the router filed under its own block with its own
 * input. The first pass over the blocks therefore only learns, and guesses start with the second.
 * The entries point into tensor data without owning it, so a reset must come before the weights
 * are freed.
 */
#include "router-lookahead.h"

#include "ggml-backend.h"
#include "ggml.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

constexpr const char * LOGITS_PREFIX = "ffn_moe_logits-";

// A router weight as the product reads it: one row of n_embd per expert.
struct router_weights {
    const char * data = nullptr;
    ggml_type type = GGML_TYPE_F32;
    int64_t n_embd = 0;
    int64_t n_expert = 0;
    size_t row_bytes = 0;
};

// Indexed by block: the router of the layer whose top-k came after it.
std::vector<router_weights> g_next_router;
int32_t g_prev_block = -1;

// Reads the number after the last dash, so a name ending in "-12" gives 12; without a digit there
// the result is -1.
int32_t block_of(const ggml_tensor * t) {
    const char * dash = std::strrchr(t->name, '-');
    return dash && dash[1] >= '0' && dash[1] <= '9' ? std::atoi(dash + 1) : -1;
}

// The router product that feeds this top-k, a few sources up (probabilities,
// an optional bias, the top-k's own views).
const ggml_tensor * router_logits(const ggml_tensor * topk) {
    const ggml_tensor * queue[24];
    // Breadth-first search over the sources. The fixed queue bounds the walk, even where tensors
    // share sources and are queued twice.
    int head = 0, tail = 0;
    queue[tail++] = topk;
    while (head < tail) {
        const ggml_tensor * t = queue[head++];
        if (t->op == GGML_OP_MUL_MAT && std::strncmp(t->name, LOGITS_PREFIX, std::strlen(LOGITS_PREFIX)) == 0) {
            return t;
        }
        for (int i = 0; i < GGML_MAX_SRC && tail < 24; ++i) {
            if (t->src[i]) {
                queue[tail++] = t->src[i];
            }
        }
    }
    return nullptr;
}

bool readable(const router_weights & r) {
    const ggml_type_traits * traits = ggml_get_type_traits(r.type);
    return r.data && r.n_embd > 0 && r.n_expert > 0 && (r.type == GGML_TYPE_F32 || (traits && traits->to_float));
}

} // namespace

void router_lookahead_reset() {
    g_next_router.clear();
    g_prev_block = -1;
}

void router_lookahead_on_topk(const ggml_tensor * topk, std::vector<int32_t> & next) {
    next.clear();
    const ggml_tensor * logits = router_logits(topk);
    const int32_t block = block_of(topk);
    if (!logits || block < 0 || !logits->src[0] || !logits->src[1]) {
        // Breaks the chain, so the next block is not filed as the follower of one seen before the
        // gap.
        g_prev_block = -1;
        return;
    }
    const ggml_tensor * w = logits->src[0];
    const ggml_tensor * x = logits->src[1];
    const router_weights mine{ (const char *) w->data, w->type, w->ne[0], w->ne[1], w->nb[1] };
    // Only a rising block number links two layers; going from the last block back to 0 starts a
    // new pass and files nothing.
    if (g_prev_block >= 0 && g_prev_block < block) {
        if (g_next_router.size() <= (size_t) g_prev_block) {
            g_next_router.resize((size_t) g_prev_block + 1);
        }
        g_next_router[(size_t) g_prev_block] = mine;
    }
    g_prev_block = block;
    if ((size_t) block >= g_next_router.size()) {
        return;
    }
    const router_weights & r = g_next_router[(size_t) block];
    const int64_t n_used = topk->ne[0];
    // An entry skipped by the resize has null data and is rejected here. The input must be a
    // single contiguous float row in host memory, as it is read directly.
    if (!readable(r) || x->type != GGML_TYPE_F32 || x->ne[1] != 1 || x->ne[0] != r.n_embd ||
        x->nb[0] != sizeof(float) || (x->buffer && !ggml_backend_buffer_is_host(x->buffer)) || n_used <= 0 ||
        n_used > r.n_expert) {
        return;
    }
    const float * in = (const float *) x->data;
    static thread_local std::vector<float> row, score;
    static thread_local std::vector<int32_t> order;
    row.resize((size_t) r.n_embd);
    score.resize((size_t) r.n_expert);
    const ggml_type_traits * traits = ggml_get_type_traits(r.type);
    for (int64_t e = 0; e < r.n_expert; ++e) {
        const char * src = r.data + (size_t) e * r.row_bytes;
        const float * v = (const float *) src;
        if (r.type != GGML_TYPE_F32) {
            traits->to_float(src, row.data(), r.n_embd);
            v = row.data();
        }
        score[(size_t) e] = std::inner_product(v, v + r.n_embd, in, 0.0f);
    }
    order.resize((size_t) r.n_expert);
    std::iota(order.begin(), order.end(), 0);
    // Only the leading n_used places need sorting. Scores 0.1, 0.9, 0.4, 0.7 with two wanted give
    // 1 and 3.
    std::partial_sort(order.begin(), order.begin() + n_used, order.end(),
                      [](int32_t a, int32_t b) { return score[(size_t) a] > score[(size_t) b]; });
    next.assign(order.begin(), order.begin() + n_used);
    std::sort(next.begin(), next.end());
}
