// The skewed-router option: a few experts per layer take most selections and
// consecutive tokens share experts, far more than with the default router.

#include "fixture-llama.h"

#include <ggml.h>
#include <llama.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

using namespace fixture_test;

struct routing {
    int n_expert = 0;
    std::vector<std::vector<int>> counts;                // [layer][expert]
    std::vector<std::set<int>> previous;                 // last token's experts per layer
    long reused = 0, chosen = 0;
};

bool count_topk(ggml_tensor * t, bool ask, void * user_data) {
    const bool topk = std::strncmp(t->name, "ffn_moe_topk-", 13) == 0;
    if (ask) {
        return topk;
    }
    if (topk) {
        auto & r = *static_cast<routing *>(user_data);
        const int il = std::atoi(t->name + 13);
        std::set<int> now;
        for (int64_t i = 0; i < t->ne[0]; ++i) {
            const int id = *(const int32_t *) ((const char *) t->data + i * t->nb[0]);
            r.counts[(size_t) il][(size_t) id] += 1;
            r.reused += r.previous[(size_t) il].count(id);
            now.insert(id);
        }
        r.chosen += t->ne[0];
        r.previous[(size_t) il] = now;
    }
    return true;
}

// Share of selections taken by the most popular eighth of each layer's
// experts, and the share of a token's experts the previous token also chose.
std::pair<double, double> route(const char * name) {
    init_backend();
    model_ptr model = load_model(name);
    EXPECT_TRUE(model);
    if (!model) {
        return {};
    }
    routing r;
    r.n_expert = std::stoi(meta(model.get(), "qwen3moe.expert_count"));
    const int n_layer = llama_model_n_layer(model.get());
    r.counts.assign((size_t) n_layer, std::vector<int>((size_t) r.n_expert, 0));
    r.previous.assign((size_t) n_layer, {});
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 128;
    cp.n_threads = cp.n_threads_batch = 1; // tiny model: more threads only contend
    cp.cb_eval = count_topk;
    cp.cb_eval_user_data = &r;
    context_ptr ctx(llama_init_from_model(model.get(), cp));
    const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model.get()));
    for (int s = 0; s < 32; ++s) {
        llama_token tok = (llama_token) ((s * 104729 + 7) % n_vocab);
        EXPECT_EQ(llama_decode(ctx.get(), llama_batch_get_one(&tok, 1)), 0);
    }
    long top = 0, all = 0;
    for (auto & c : r.counts) {
        std::sort(c.begin(), c.end(), std::greater<int>());
        for (size_t e = 0; e < c.size(); ++e) {
            top += e < c.size() / 8 ? c[e] : 0;
            all += c[e];
        }
    }
    return { all ? (double) top / all : 0.0, r.chosen ? (double) r.reused / r.chosen : 0.0 };
}

TEST(fixture_router_skew, skewed_router_concentrates_and_reuses_experts) {
    const auto even = route("fixture-moe-route-even");
    const auto skewed = route("fixture-moe-route-skewed");
    // 64 experts, 4 chosen: an even router gives the top eighth little more
    // than its 12.5 % share (sampling noise only).
    std::printf("top eighth: even %.3f skewed %.3f; reuse: even %.3f skewed %.3f\n", even.first, skewed.first,
                even.second, skewed.second);
    // The random router is not perfectly even either (a small model's
    // residual stream shares directions between tokens); the skew must add
    // clearly to both.
    EXPECT_GT(skewed.first, even.first + 0.15) << "the top eighth of experts must take more of the selections";
    EXPECT_GT(skewed.first, 0.85);
    EXPECT_GT(skewed.second, even.second + 0.2) << "consecutive tokens must share experts more often";
}

} // namespace
