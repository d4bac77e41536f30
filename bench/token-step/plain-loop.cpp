/*
 * Loads a model and context of its own and generates greedily through direct llama.h calls, with
 * prefill and decode timed apart. Construction can leave the context null, so ready() must be true
 * before set_threads or run is called. Each run empties the context's memory, decodes the
 * templated prompt in batches, then feeds every sampled token back in. Thread counts stay in the
 * context between runs and are read back into the timing.
 */
#include "plain-loop.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

plain_loop::plain_loop(const plain_setup & setup) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers       = setup.gpu_layers;
    mp.devices            = setup.devices;
    m_model = llama_model_load_from_file(setup.model_path.c_str(), mp);
    // m_ctx stays null here, which is how ready() reports a failed load.
    if (m_model == nullptr) {
        return;
    }
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx           = static_cast<uint32_t>(setup.n_ctx);
    cp.n_batch         = 512;
    cp.n_ubatch        = 512;
    cp.n_threads       = setup.n_threads;
    cp.n_threads_batch = setup.n_threads;
    cp.type_k          = setup.cache_type;
    cp.type_v          = setup.cache_type;
    cp.op_offload      = setup.op_offload;
    m_ctx = llama_init_from_model(m_model, cp);
}

plain_loop::~plain_loop() {
    // The context refers to the model, so it is freed first.
    if (m_ctx != nullptr) {
        llama_free(m_ctx);
    }
    if (m_model != nullptr) {
        llama_model_free(m_model);
    }
}

void plain_loop::set_threads(int32_t decode, int32_t batch) {
    llama_set_n_threads(m_ctx, decode, batch);
}

bool plain_loop::run(const std::string & system, const std::string & user, int32_t n_new, run_timing & out) {
    const llama_vocab * vocab = llama_model_get_vocab(m_model);
    // Positions start from 0 again; false drops the cell records without clearing the data
    // buffers.
    llama_memory_clear(llama_get_memory(m_ctx), false);

    const auto t0 = std::chrono::steady_clock::now();
    const llama_chat_message msgs[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    const char * tmpl = llama_model_chat_template(m_model, nullptr);
    std::vector<char> text(4096 + system.size() + user.size());
    const int32_t n_text = llama_chat_apply_template(tmpl, msgs, 2, true, text.data(), static_cast<int32_t>(text.size()));
    // The call returns the length it needs, which can exceed the buffer; such a text was cut
    // short, so the run fails.
    if (n_text <= 0 || n_text > static_cast<int32_t>(text.size())) {
        return false;
    }
    std::vector<llama_token> prompt(static_cast<size_t>(n_text) + 8);
    const int32_t n_prompt =
        llama_tokenize(vocab, text.data(), n_text, prompt.data(), static_cast<int32_t>(prompt.size()), true, true);
    if (n_prompt <= 0) {
        return false;
    }
    // Steps match n_batch: a prompt of 1100 tokens is decoded as 512, 512 and 76.
    for (int32_t at = 0; at < n_prompt; at += 512) {
        const int32_t n = std::min(512, n_prompt - at);
        if (llama_decode(m_ctx, llama_batch_get_one(prompt.data() + at, n)) != 0) {
            return false;
        }
    }
    llama_sampler * greedy = llama_sampler_init_greedy();
    llama_token     token  = llama_sampler_sample(greedy, m_ctx, -1);
    out.prefill_ms    = ms_since(t0);
    out.prompt_tokens = n_prompt;

    // As the step does: a token is rendered, decoded and the next sampled; the
    // last emitted token is not decoded.
    char piece[512];
    const auto t1 = std::chrono::steady_clock::now();
    // Starts at 1 because the prefill already sampled the first token: n_new = 128 makes 127
    // decodes.
    for (int32_t i = 1; i < n_new; ++i) {
        llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
        if (llama_decode(m_ctx, llama_batch_get_one(&token, 1)) != 0) {
            llama_sampler_free(greedy);
            return false;
        }
        token = llama_sampler_sample(greedy, m_ctx, -1);
    }
    llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
    out.decode_ms  = ms_since(t1);
    out.new_tokens     = n_new;
    out.decode_threads = llama_n_threads(m_ctx);
    out.batch_threads  = llama_n_threads_batch(m_ctx);
    llama_sampler_free(greedy);
    return true;
}
