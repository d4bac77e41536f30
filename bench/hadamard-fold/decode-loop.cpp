/*
 * Loads a model on the CPU and times greedy decoding, one token per call. The constructor leaves
 * ctx_ null when a step fails, so ready() has to be checked before tokens_per_s, which uses model
 * and context unchecked. Prompt and new tokens together have to fit the context of 1024.
 */
#include "decode-loop.h"

#include <chrono>
#include <vector>

decode_loop::decode_loop(const std::string & path, int threads) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    model_ = llama_model_load_from_file(path.c_str(), mp);
    if (model_ == nullptr) {
        return;
    }
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx           = 1024;
    cp.n_batch         = 512;
    cp.n_threads       = threads;
    cp.n_threads_batch = threads;
    cp.type_k          = GGML_TYPE_Q8_0;  // as the engine's main context
    cp.type_v          = GGML_TYPE_Q8_0;
    ctx_ = llama_init_from_model(model_, cp);
}

decode_loop::~decode_loop() {
    if (ctx_ != nullptr) {
        // The context goes first because it refers to the model.
        llama_free(ctx_);
    }
    if (model_ != nullptr) {
        llama_model_free(model_);
    }
}

double decode_loop::tokens_per_s(const std::string & prompt, int n) {
    const llama_vocab * vocab = llama_model_get_vocab(model_);
    // A token covers at least one byte of text as a rule; the 8 leave room for the special tokens
    // added in front or behind.
    std::vector<llama_token> tokens(prompt.size() + 8);
    const int32_t count = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                                         static_cast<int32_t>(tokens.size()), true, false);
    if (count <= 0) {
        return 0.0;
    }
    // Without this a second call would continue after the first one's tokens.
    llama_memory_clear(llama_get_memory(ctx_), false);
    if (llama_decode(ctx_, llama_batch_get_one(tokens.data(), count)) != 0) {
        return 0.0;
    }
    const int32_t n_vocab = llama_vocab_n_tokens(vocab);
    // The clock starts after the prefill, so the prompt's cost stays out of the rate.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        // Greedy: the same work every step, whatever the model's words.
        const float * logits = llama_get_logits_ith(ctx_, -1);
        llama_token next = 0;
        for (llama_token t = 1; t < n_vocab; ++t) {
            if (logits[t] > logits[next]) {
                next = t;
            }
        }
        // Decoding the chosen token yields the logits the next step picks from.
        if (llama_decode(ctx_, llama_batch_get_one(&next, 1)) != 0) {
            return 0.0;
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // 128 tokens in 4 seconds give 32.0.
    return s > 0.0 ? n / s : 0.0;
}
