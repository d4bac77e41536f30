// The router bias inside a streamed decode of a generated mixture-of-experts
// model: in a six-row step every row of every layer carries the same top-k
// ids in mode 2 (and not without it), and each row's expert weights still
// come from its own router probabilities.
#include "moe-router-bias.h"
#include "moe-stream.h"
#include "stream-run.h"

#include "ggml-backend.h"
#include "ggml.h"
#include "llama.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Filled in two steps: the top-k node sets the ids and probabilities, then the weights node of
// that layer adds its error and stores the record. Both arrays are flat by row, so choice i of row
// r is ids[r * n_used + i] and expert e's score is probs[r * n_expert + e].
struct layer_seen {
    std::vector<int32_t> ids;    // [rows][n_used]
    std::vector<float>   probs;  // [rows][n_expert]
    int64_t n_used = 0, n_expert = 0, rows = 0;
    std::vector<float> weights_err;  // per layer: largest |weight - own prob at the id|
};

std::vector<layer_seen> g_seen;
// The record being built. It has to outlive one callback, because a layer's ids and weights arrive
// as separate nodes.
layer_seen              g_current;

bool named(const ggml_tensor * t, const char * prefix) { return std::strncmp(t->name, prefix, std::strlen(prefix)) == 0; }

// Wraps the stream's own callback, which runs first in both phases: on ask it says which nodes it
// wants, and afterwards it may rewrite the ids that are read below. Skipping it would leave the
// stream and the bias out of the decode.
bool observe(ggml_tensor * t, bool ask, void * ud) {
    const bool stream_wants = moe_stream_eval_callback(t, ask, ud);
    if (ask) {
        // Only the weights node is requested here; the top-k node is seen because the stream asks
        // for it.
        return stream_wants || named(t, "ffn_moe_weights-");
    }
    if (named(t, "ffn_moe_topk-")) {
        // The stream's callback has just applied the bias to these ids.
        const ggml_tensor * probs = t->src[0]->src[0];
        g_current = layer_seen{};
        g_current.n_used = t->ne[0];
        g_current.rows = t->ne[1];
        g_current.n_expert = probs->ne[0];
        for (int64_t r = 0; r < t->ne[1]; ++r) {
            for (int64_t i = 0; i < t->ne[0]; ++i) {
                // Elements are addressed by the byte strides, since the ids are a view whose rows
                // can lie further apart than n_used entries.
                g_current.ids.push_back(*(const int32_t *) ((const char *) t->data + r * t->nb[1] + i * t->nb[0]));
            }
            for (int64_t e = 0; e < probs->ne[0]; ++e) {
                g_current.probs.push_back(*(const float *) ((const char *) probs->data + r * probs->nb[1] + e * probs->nb[0]));
            }
        }
    } else if (named(t, "ffn_moe_weights-") && t->type == GGML_TYPE_F32 && g_current.rows == t->ne[2]) {
        // Weights keep their rows in dimension 2 and the choices in dimension 1, one dimension
        // higher than the ids do.
        float worst = 0.0f;
        for (int64_t r = 0; r < t->ne[2]; ++r) {
            for (int64_t i = 0; i < t->ne[1]; ++i) {
                const float w = *(const float *) ((const char *) t->data + r * t->nb[2] + i * t->nb[1]);
                const int32_t id = g_current.ids[(size_t) (r * g_current.n_used + i)];
                const float p = g_current.probs[(size_t) (r * g_current.n_expert + id)];
                worst = std::max(worst, std::fabs(w - p));
            }
        }
        g_current.weights_err.push_back(worst);
        g_seen.push_back(g_current);
    }
    // Returning false after a node has been computed would cancel the rest of the graph.
    return true;
}

// Decodes a prompt and then one six-row step with every row in its own
// sequence, recording what each layer's router chose in that step.
std::vector<layer_seen> six_row_step(int32_t mode) {
    stream_run::backend_once();
    const std::string path = stream_run::model_path("libext-moe-f32");
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    moe_stream_prepare_model_params(&mp);
    llama_model * model = llama_model_load_from_file(path.c_str(), mp);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_NE(model, nullptr);
    void * base = nullptr;
    struct stat st{};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(moe_stream_add_file_mapping(path.c_str(), &base), 0);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 256;
    cp.n_seq_max = 8;
    // Each prompt token below belongs to six sequences at once, which a unified cache holds as one
    // copy.
    cp.kv_unified = true;
    cp.n_threads = cp.n_threads_batch = 2;
    cp.cb_eval = observe;
    llama_context * ctx = llama_init_from_model(model, cp);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(moe_stream_attach_model(path.c_str(), 1, 1u << 20), 0);
    moe_stream_new_turn();
    moe_stream_stats s{};
    moe_stream_peek_stats(&s);
    // Without this check the decode could pass through an inactive stream and the test would say
    // nothing about it.
    EXPECT_EQ(s.active, 1u);

    const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
    llama_batch batch = llama_batch_init(16, 0, 8);
    batch.n_tokens = 8;
    // A shared prompt at positions 0 to 7 for sequences 0 to 5, with no outputs requested.
    for (int i = 0; i < 8; ++i) {
        batch.token[i] = (llama_token) ((i * 7919 + 13) % n_vocab);
        batch.pos[i] = i;
        batch.n_seq_id[i] = 6;
        for (int q = 0; q < 6; ++q) batch.seq_id[i][q] = q;
        batch.logits[i] = 0;
    }
    EXPECT_EQ(llama_decode(ctx, batch), 0);

    // The bias is switched on only after the prompt, so its statistics cover the six-row step
    // alone. The observer did see the prompt, hence the clear of its records too.
    moe_router_bias_set_mode((uint32_t) mode);
    moe_router_bias_reset(1);
    moe_router_bias_next_turn();
    g_seen.clear();
    batch.n_tokens = 6;
    for (int r = 0; r < 6; ++r) {
        batch.token[r] = (llama_token) ((r * 104729 + 7) % n_vocab);  // a different token per row
        // Every row continues the shared prompt at the same position, 8, in its own sequence.
        batch.pos[r] = 8;
        batch.n_seq_id[r] = 1;
        batch.seq_id[r][0] = r;
        // Requesting logits for all six rows keeps them all through the last layer, where rows
        // without an output may be dropped.
        batch.logits[r] = 1;
    }
    EXPECT_EQ(llama_decode(ctx, batch), 0);
    const std::vector<layer_seen> seen = g_seen;
    moe_router_bias_reset(0);
    moe_router_bias_set_mode(0);

    llama_batch_free(batch);
    // The stream is closed before its mapping is removed, and the context is freed before the
    // model it uses.
    moe_stream_close();
    moe_stream_remove_mapping(base, (uint64_t) st.st_size);
    llama_free(ctx);
    llama_model_free(model);
    return seen;
}

// Compares each later row with row 0 position by position, so the same experts in another order
// count as different.
bool rows_share_ids(const layer_seen & l) {
    for (int64_t r = 1; r < l.rows; ++r) {
        if (!std::equal(l.ids.begin(), l.ids.begin() + l.n_used, l.ids.begin() + r * l.n_used)) return false;
    }
    return true;
}

TEST(RouterBiasModel, SixRowsShareOneRankingAndKeepTheirOwnWeights) {
    const std::vector<layer_seen> merged = six_row_step(2);
    ASSERT_EQ(merged.size(), 3u) << "one record per layer";
    for (const layer_seen & l : merged) {
        EXPECT_EQ(l.rows, 6);
        EXPECT_TRUE(rows_share_ids(l));
        ASSERT_EQ(l.weights_err.size(), 1u);
        EXPECT_LE(l.weights_err[0], 1e-6f) << "weights gathered from each row's own probabilities";
    }
    double stats[6] = {};
    moe_router_bias_stats(stats);
    // The six rows merge into one ranking, so three layers give 3 records and not 18.
    EXPECT_EQ(stats[5], 3.0) << "one recorded ranking per layer";

    const std::vector<layer_seen> plain = six_row_step(0);
    ASSERT_EQ(plain.size(), 3u);
    // One differing layer is enough, as rows may agree by chance in some layer.
    bool any_differ = false;
    for (const layer_seen & l : plain) any_differ = any_differ || !rows_share_ids(l);
    EXPECT_TRUE(any_differ) << "without the merged mode the rows choose for themselves";
}

}  // namespace
