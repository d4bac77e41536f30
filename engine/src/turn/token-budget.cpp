/*
 * Splits the context between answer and prompt, cuts a long prompt to its share, and measures how
 * much of a prompt the previous token history already covers.
 */
#include "turn/token-budget.h"

#include <algorithm>

namespace {
constexpr int32_t k_max_new_tokens      = 4096;
constexpr int32_t k_prompt_reserve      = 1560;  // room a large context always keeps for the prompt
constexpr int32_t k_reserve_min_ctx     = 2048;
constexpr int32_t k_prompt_margin       = 24;
constexpr int32_t k_min_prompt_budget   = 64;
constexpr int32_t k_max_kept_head       = 32;
}  // namespace

token_budget turn_token_budget(int32_t max_tokens, int32_t n_ctx) {
    int32_t limit = std::clamp(max_tokens, 1, k_max_new_tokens);
    // With 4096 for both arguments nothing is left for the prompt, so the limit drops to 2536 and
    // the prompt budget becomes 4096 - 2536 - 24 = 1536.
    if (n_ctx - limit < k_prompt_reserve && n_ctx > k_reserve_min_ctx) {
        limit = n_ctx - k_prompt_reserve;
    }
    return {limit, std::max(k_min_prompt_budget, n_ctx - limit - k_prompt_margin)};
}

std::vector<llama_token> fit_prompt(const std::vector<llama_token> & prompt, int32_t budget) {
    if (budget <= 0 || static_cast<int32_t>(prompt.size()) <= budget) {
        return prompt;
    }
    // A budget of 100 keeps 25 opening tokens and the last 75; a budget of 1536 keeps 32 and 1504.
    const int32_t keep = std::min(budget / 4, k_max_kept_head);
    std::vector<llama_token> out(prompt.begin(), prompt.begin() + keep);
    out.insert(out.end(), prompt.end() - (budget - keep), prompt.end());
    return out;
}

int32_t shared_prefix_length(const std::vector<llama_token> & prompt, const std::vector<llama_token> & history) {
    // The empty case is split off because size() - 1 would wrap around.
    const size_t limit = std::min(prompt.empty() ? 0 : prompt.size() - 1, history.size());
    size_t n = 0;
    while (n < limit && prompt[n] == history[n]) {
        ++n;
    }
    return static_cast<int32_t>(n);
}
