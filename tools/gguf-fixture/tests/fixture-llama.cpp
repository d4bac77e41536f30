/*
 * Finds a generated model by name, loads it through libllama without GPU offload, and runs short
 * decodes whose outcome a test can check. Loading starts the backend on first use, so a test needs
 * no set-up call before load_model. The two decoding helpers each build a small context of their
 * own on the caller's model and free it on return, which lets one loaded model serve several
 * calls. A failed load or decode comes back as a null pointer, an error text or an empty map, and
 * the test decides what to assert.
 */
#include "fixture-llama.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace fixture_test {

namespace {

void quiet_log(ggml_log_level level, const char * text, void *) {
    // errors explain a failed load; the rest is noise in test output
    if (level == GGML_LOG_LEVEL_ERROR) {
        // fputs adds no newline; ggml log texts bring their own.
        std::fputs(text, stderr);
    }
}

} // namespace

std::string model_path(const std::string & name) {
    return std::string(CORVANE_BUILD_DIR) + "/test-models/" + name + ".gguf";
}

void init_backend() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The filter goes in before the backend starts, so start-up messages pass through it too.
        llama_log_set(quiet_log, nullptr);
        llama_backend_init();
    });
}

model_ptr load_model(const std::string & name, bool vocab_only) {
    init_backend();
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    mp.vocab_only = vocab_only;
    return model_ptr(llama_model_load_from_file(model_path(name).c_str(), mp));
}

std::string meta(const llama_model * model, const char * key) {
    // Holds 255 characters and the terminator; a longer value comes back cut. An absent key and a
    // stored empty string both give an empty result.
    char buf[256] = {};
    if (llama_model_meta_val_str(model, key, buf, sizeof(buf)) < 0) {
        return {};
    }
    return buf;
}

greedy_result greedy_decode(llama_model * model, int n_new) {
    greedy_result r;
    const llama_vocab * vocab = llama_model_get_vocab(model);
    const int32_t n_vocab = llama_vocab_n_tokens(vocab);

    llama_context_params cp = llama_context_default_params();
    // The prompt buffer below holds 64 tokens, so a prompt that tokenizes fits one batch, and 128
    // cells leave room for at least 64 steps after it.
    cp.n_ctx = 128;
    cp.n_batch = 64;
    cp.n_threads = cp.n_threads_batch = 2;
    context_ptr ctx(llama_init_from_model(model, cp));
    if (!ctx) {
        r.error = "no context";
        return r;
    }

    const std::string prompt = "Hello world, once upon a time";
    std::vector<llama_token> prompt_tokens(64);
    const int n = llama_tokenize(vocab, prompt.c_str(), static_cast<int32_t>(prompt.size()), prompt_tokens.data(),
                                 static_cast<int32_t>(prompt_tokens.size()), true, false);
    // llama_tokenize returns a negative count when the buffer is too small, so this also catches a
    // prompt of more than 64 tokens.
    if (n <= 0) {
        r.error = "tokenize failed";
        return r;
    }
    prompt_tokens.resize(static_cast<size_t>(n));

    sampler_ptr smpl(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(smpl.get(), llama_sampler_init_greedy());

    // Starts true and one bad logit clears it for good. It can still be true after a failed
    // decode, so read it together with ok.
    r.logits_finite = true;
    llama_batch batch = llama_batch_get_one(prompt_tokens.data(), static_cast<int32_t>(prompt_tokens.size()));
    // Lives outside the loop because llama_batch_get_one keeps a pointer: the batch made at the
    // end of one step is decoded in the next.
    llama_token next = 0;
    // With n_new = 4 this decodes the prompt and then three sampled tokens; the fourth token is
    // sampled but not fed back.
    for (int i = 0; i < n_new; ++i) {
        if (llama_decode(ctx.get(), batch) != 0) {
            r.error = "decode failed at step " + std::to_string(i);
            return r;
        }
        const float * logits = llama_get_logits_ith(ctx.get(), -1);
        for (int32_t t = 0; t < n_vocab; ++t) {
            if (!std::isfinite(logits[t])) {
                r.logits_finite = false;
            }
        }
        next = llama_sampler_sample(smpl.get(), ctx.get(), -1);
        r.tokens.push_back(next);
        batch = llama_batch_get_one(&next, 1);
    }
    r.ok = true;
    return r;
}

namespace {

// The scheduler calls this with ask set before computing a node, which is when the name is
// recorded. A node without a source maps to an empty string, and a repeated name keeps the last
// source seen.
bool record_node(ggml_tensor * t, bool ask, void * user_data) {
    auto & nodes = *static_cast<std::map<std::string, std::string> *>(user_data);
    if (ask) {
        nodes[ggml_get_name(t)] = t->src[0] != nullptr ? ggml_get_name(t->src[0]) : "";
    }
    return false; // observe only: no extra graph splits
}

} // namespace

std::map<std::string, std::string> graph_nodes(llama_model * model) {
    std::map<std::string, std::string> nodes;
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 64;
    cp.n_batch = 16;
    cp.cb_eval = record_node;
    // The context holds this pointer, so nodes is declared before ctx and outlives it.
    cp.cb_eval_user_data = &nodes;
    context_ptr ctx(llama_init_from_model(model, cp));
    if (!ctx) {
        return nodes;
    }
    // Fixed ids avoid the tokenizer; the vocabulary must hold more than 300 tokens for them to be
    // valid.
    llama_token tokens[4] = {1, 100, 200, 300};
    nodes.clear(); // only the nodes of the decode below, whatever context creation ran
    if (llama_decode(ctx.get(), llama_batch_get_one(tokens, 4)) != 0) {
        // Drops a partial recording, so a failed decode looks the same to the caller as a failed
        // context: an empty map.
        nodes.clear();
    }
    return nodes;
}

} // namespace fixture_test
