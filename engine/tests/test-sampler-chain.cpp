// The repetition penalty of the sampling chain looks back on exactly the last
// 64 tokens sampled: a token 64 places back still loses its lead, one 65
// places back has it again.
#include "turn/sampler-chain.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int32_t     k_vocab  = 200;
constexpr llama_token k_leader = 7;    // highest logit, loses its lead once penalised
constexpr llama_token k_runner = 8;    // close behind it
constexpr llama_token k_filler = 100;  // first of the distinct tokens sampled in between

// The chain's pick from one fixed row after the given tokens were sampled.
llama_token pick_after(float repeat_penalty, const std::vector<llama_token> & sampled) {
    llama_sampler * chain = sampling_chain(k_vocab, repeat_penalty, 0.01f, 1234);
    for (llama_token t : sampled) {
        llama_sampler_accept(chain, t);
    }
    std::vector<llama_token_data> row(k_vocab);
    for (llama_token t = 0; t < k_vocab; ++t) {
        row[static_cast<size_t>(t)] = {t, 0.0f, 0.0f};
    }
    row[k_leader].logit = 10.0f;
    row[k_runner].logit = 9.7f;  // above 10 / 1.08 and 10 / 1.1
    llama_token_data_array cur{row.data(), row.size(), -1, false};
    llama_sampler_apply(chain, &cur);
    const llama_token picked = cur.selected >= 0 ? cur.data[cur.selected].id : -1;
    llama_sampler_free(chain);
    return picked;
}

// The leader, then `after` distinct other tokens.
std::vector<llama_token> leader_then(int32_t after) {
    std::vector<llama_token> sampled = {k_leader};
    for (int32_t i = 0; i < after; ++i) {
        sampled.push_back(k_filler + i % 90);
    }
    return sampled;
}

}  // namespace

TEST(SamplerChain, RepetitionPenaltyCoversTheLastSixtyFourTokens) {
    struct row {
        const char *             what;
        std::vector<llama_token> sampled;
        llama_token              pick;
    };
    const row rows[] = {
        {"nothing sampled yet", {}, k_leader},
        {"leader just sampled", leader_then(0), k_runner},
        {"leader 64th from the end", leader_then(63), k_runner},
        {"leader 65th from the end", leader_then(64), k_leader},
        {"leader far back", leader_then(89), k_leader},
        {"runner sampled, not the leader", {k_runner}, k_leader},
    };
    for (float repeat : {1.08f, 1.1f}) {  // the main turn's and the branch channels'
        for (const row & r : rows) {
            EXPECT_EQ(pick_after(repeat, r.sampled), r.pick) << r.what << ", penalty " << repeat;
        }
    }
}
