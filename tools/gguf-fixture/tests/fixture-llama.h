#pragma once

// Small helpers that load a generated model through libllama and decode it.
#include <llama.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fixture_test {

struct model_deleter { void operator()(llama_model * m) const { llama_model_free(m); } };
struct context_deleter { void operator()(llama_context * c) const { llama_free(c); } };
struct sampler_deleter { void operator()(llama_sampler * s) const { llama_sampler_free(s); } };
using model_ptr = std::unique_ptr<llama_model, model_deleter>;
using context_ptr = std::unique_ptr<llama_context, context_deleter>;
using sampler_ptr = std::unique_ptr<llama_sampler, sampler_deleter>;

// ${build}/test-models/NAME.gguf, as corvane_test_model() writes it
std::string model_path(const std::string & name);

// loads once per process; the library stays quiet unless a load fails
void init_backend();

model_ptr load_model(const std::string & name, bool vocab_only = false);

// Metadata value of the loaded model, empty when absent.
std::string meta(const llama_model * model, const char * key);

struct greedy_result {
    bool ok = false;               // every decode returned 0
    bool logits_finite = false;    // every logit of every step was finite
    std::vector<llama_token> tokens;
    std::string error;
};

// Decodes a short prompt and then n_new tokens greedily, checking each step's logits.
greedy_result greedy_decode(llama_model * model, int n_new);

// Graph node name -> name of its first source, as the scheduler's eval callback
// sees them while one prompt is decoded.
std::map<std::string, std::string> graph_nodes(llama_model * model);

} // namespace fixture_test
