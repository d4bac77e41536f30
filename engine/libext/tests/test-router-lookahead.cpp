// The router look-ahead: the next layer's router, learnt from the order of
// the layers' top-k nodes, applied to this layer's router input.

#include "router-lookahead.h"

#include "ggml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int64_t EMBD = 64;   // a whole number of q8_0 blocks
constexpr int64_t EXPERTS = 8;
constexpr int64_t USED = 3;

// One layer's router nodes as the model graph names them: logits = W x,
// probabilities, top-k.
struct router_nodes {
    // Tests pass only topk to the look-ahead, which has to reach w and x through the node's
    // sources.
    ggml_tensor * w, * x, * topk;
};

// Builds the nodes without computing them: the tests run no graph, so only w and x are ever given
// data. The block number in the names tells the layers apart.
router_nodes layer(ggml_context * ctx, int block, ggml_type type, int64_t tokens) {
    router_nodes n;
    n.w = ggml_new_tensor_2d(ctx, type, EMBD, EXPERTS);
    n.x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, EMBD, tokens);
    ggml_tensor * logits = ggml_mul_mat(ctx, n.w, n.x);
    ggml_format_name(logits, "ffn_moe_logits-%d", block);
    ggml_tensor * probs = ggml_soft_max(ctx, logits);
    n.topk = ggml_top_k(ctx, probs, USED);
    ggml_format_name(n.topk, "ffn_moe_topk-%d", block);
    return n;
}

// Row e of the weight scores expert e as `score[e]` against the input e0.
void set_router(ggml_tensor * w, const std::vector<float> & score) {
    std::vector<float> rows((size_t) (EMBD * EXPERTS), 0.0f);
    for (int64_t e = 0; e < EXPERTS; ++e) {
        // Only the first element of each row is set, so against an input of 1 followed by zeros
        // the product for expert e is exactly score[e], up to quantization.
        rows[(size_t) (e * EMBD)] = score[(size_t) e];
    }
    if (w->type == GGML_TYPE_F32) {
        std::memcpy(w->data, rows.data(), rows.size() * sizeof(float));
    } else {
        ggml_quantize_chunk(w->type, rows.data(), w->data, 0, EXPERTS, EMBD, nullptr);
    }
}

void set_unit_input(ggml_tensor * x) {
    std::memset(x->data, 0, ggml_nbytes(x));
    ((float *) x->data)[0] = 1.0f;
}

TEST(libext_router_lookahead, guesses_the_next_layers_experts_once_it_has_seen_that_layer) {
    for (const ggml_type type : { GGML_TYPE_F32, GGML_TYPE_Q8_0 }) {
        SCOPED_TRACE(ggml_type_name(type));
        ggml_init_params params = { 8 << 20, nullptr, false };
        ggml_context * ctx = ggml_init(params);
        // What was learnt persists between calls, so an earlier round's layers, whose context is
        // already freed, must be forgotten first.
        router_lookahead_reset();
        const router_nodes l0 = layer(ctx, 0, type, 1), l1 = layer(ctx, 1, type, 1), l2 = layer(ctx, 2, type, 1);
        // Layer 0 follows no other layer, so its router is never used for a guess and its scores
        // can all be equal.
        set_router(l0.w, { 1, 1, 1, 1, 1, 1, 1, 1 });
        set_router(l1.w, { 0.1f, 0.9f, 0.3f, 0.8f, -1, 0.5f, 0.2f, 0.0f }); // picks 1, 3, 5
        set_router(l2.w, { 0.7f, 0, 0, 0, 0, 0, 0.9f, 0.8f });              // picks 0, 6, 7
        for (const router_nodes * l : { &l0, &l1, &l2 }) {
            set_unit_input(l->x);
        }
        std::vector<int32_t> next;
        for (const router_nodes * l : { &l0, &l1, &l2 }) { // the first step only learns the order
            // No successor is known yet for any layer in this round, so each call must leave the
            // list empty.
            router_lookahead_on_topk(l->topk, next);
            EXPECT_TRUE(next.empty());
        }
        router_lookahead_on_topk(l0.topk, next);
        EXPECT_EQ(next, (std::vector<int32_t>{ 1, 3, 5 })) << "layer 1's router applied to layer 0's input";
        router_lookahead_on_topk(l1.topk, next);
        // The scores rank 6, 7, 0, yet the ids are expected in ascending order, so callers cannot
        // read a ranking from the list.
        EXPECT_EQ(next, (std::vector<int32_t>{ 0, 6, 7 }));
        router_lookahead_on_topk(l2.topk, next);
        EXPECT_TRUE(next.empty()) << "nothing follows the last layer";
        router_lookahead_reset();
        router_lookahead_on_topk(l0.topk, next);
        EXPECT_TRUE(next.empty()) << "a reset forgets the routers";
        ggml_free(ctx);
    }
}

TEST(libext_router_lookahead, makes_no_guess_for_a_batch_of_several_tokens) {
    ggml_init_params params = { 8 << 20, nullptr, false };
    ggml_context * ctx = ggml_init(params);
    router_lookahead_reset();
    // The second dimension of the input is the token count, 2 here, which is the only thing that
    // should prevent a guess.
    const router_nodes l0 = layer(ctx, 0, GGML_TYPE_F32, 2), l1 = layer(ctx, 1, GGML_TYPE_F32, 2);
    set_router(l1.w, { 0.1f, 0.9f, 0.3f, 0.8f, -1, 0.5f, 0.2f, 0.0f });
    std::vector<int32_t> next;
    // The first step would be empty for a single token as well. The second is the real check,
    // since by then layer 1 is known to follow layer 0.
    for (int step = 0; step < 2; ++step) {
        router_lookahead_on_topk(l0.topk, next);
        EXPECT_TRUE(next.empty());
        // Left unchecked because layer 1 is the last layer and gives no guess in either case.
        router_lookahead_on_topk(l1.topk, next);
    }
    router_lookahead_reset();
    ggml_free(ctx);
}

} // namespace
