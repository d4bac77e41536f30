// How many new tokens a turn may write and how much prompt fits beside them.
#pragma once

#include <llama.h>

#include <cstdint>
#include <vector>

struct token_budget {
    int32_t new_token_limit;
    int32_t prompt_budget;
};

token_budget turn_token_budget(int32_t max_tokens, int32_t n_ctx);

// A prompt over budget keeps its opening (the system text) and its newest tail.
std::vector<llama_token> fit_prompt(const std::vector<llama_token> & prompt, int32_t budget);

// Leading tokens of prompt already held by history; at most prompt - 1 are
// compared so that the last prompt token is always decoded again.
int32_t shared_prefix_length(const std::vector<llama_token> & prompt, const std::vector<llama_token> & history);
