/*
 * Builds llama.cpp sampler chains that narrow the candidates, weigh them and pick one token. The
 * channel variant first chooses between a purely greedy chain and the sampling chain, to which it
 * passes its own penalty and the role's temperature. The caller owns the returned chain, and
 * freeing it also frees the samplers added to it.
 */
#include "turn/sampler-chain.h"

namespace {

constexpr float k_channel_repeat_penalty = 1.1f;
constexpr float k_greedy_temp            = 0.01f;
constexpr float k_greedy_role_temp       = 0.02f;

}  // namespace

llama_sampler * sampling_chain(int32_t n_vocab, float repeat_penalty, float temperature, uint32_t seed) {
    llama_sampler * chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.92f, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_min_p(0.05f, 1));
    // Runs after the three filters, so it can reweigh the surviving candidates but not bring back
    // a dropped one.
    llama_sampler_chain_add(chain,
                            llama_sampler_init_penalties(n_vocab, k_sampler_penalty_window, repeat_penalty, 0.0f, 0.0f));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(temperature));
    // The random pick has to be last, since it draws from what the earlier samplers left.
    llama_sampler_chain_add(chain, llama_sampler_init_dist(seed));
    return chain;
}

llama_sampler * channel_sampling_chain(int32_t n_vocab, float turn_temperature, float role_temperature, uint32_t seed) {
    if (turn_temperature <= k_greedy_temp || role_temperature <= k_greedy_role_temp) {
        llama_sampler * chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
        return chain;
    }
    return sampling_chain(n_vocab, k_channel_repeat_penalty, role_temperature, seed);
}
