/*
 * Times greedy single-token decoding with no layers on the GPU. The prompt is prefilled in one
 * batch, then decode_one() samples a token from the newest logits and decodes it, so each step
 * supplies the input of the next. The model, context and sampler are held by owners that run in
 * reverse order on return, so the context is freed before the model it was made from.
 */
#include "decode-baseline.h"

#include <llama.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

struct model_free {
    void operator()(llama_model * m) const { llama_model_free(m); }
};
struct context_free {
    void operator()(llama_context * c) const { llama_free(c); }
};
struct sampler_free {
    void operator()(llama_sampler * s) const { llama_sampler_free(s); }
};

void quiet_log(ggml_log_level, const char *, void *) {}

} // namespace

double ch1_bench_decode_token_us(const char * model_path, int n_threads, int n_tokens) {
    llama_log_set(quiet_log, nullptr);
    llama_backend_init();

    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers       = 0;
    std::unique_ptr<llama_model, model_free> model(llama_model_load_from_file(model_path, mp));
    if (!model) {
        return -1.0;
    }
    llama_context_params cp = llama_context_default_params();
    // Has to hold the prefill, the 4 warm-up tokens and the timed ones: with n_tokens at 200 that
    // is at most 64 + 4 + 200 = 268.
    cp.n_ctx                = 512;
    cp.n_threads = cp.n_threads_batch = n_threads;
    std::unique_ptr<llama_context, context_free> ctx(llama_init_from_model(model.get(), cp));
    if (!ctx) {
        return -1.0;
    }

    const llama_vocab * vocab  = llama_model_get_vocab(model.get());
    const std::string   prompt = "Once upon a time";
    std::vector<llama_token> toks(64);
    const int n = llama_tokenize(vocab, prompt.c_str(), static_cast<int32_t>(prompt.size()), toks.data(),
                                 static_cast<int32_t>(toks.size()), true, false);
    // A negative count means the 64 slots were too few; zero leaves nothing to prefill.
    if (n <= 0) {
        return -1.0;
    }
    toks.resize(static_cast<size_t>(n));

    std::unique_ptr<llama_sampler, sampler_free> smpl(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(smpl.get(), llama_sampler_init_greedy());

    if (llama_decode(ctx.get(), llama_batch_get_one(toks.data(), n)) != 0) {
        return -1.0;
    }
    // Index -1 reads the logits of the last decoded token, so the prefill must have succeeded
    // before the first call. The batch only points at next, which therefore has to live until
    // llama_decode returns.
    auto decode_one = [&]() {
        llama_token next = llama_sampler_sample(smpl.get(), ctx.get(), -1);
        return llama_decode(ctx.get(), llama_batch_get_one(&next, 1)) == 0;
    };
    // A few untimed tokens first, so thread start-up is not counted; then the
    // fastest of several batches, so a busy machine's stalls do not count either.
    for (int i = 0; i < 4; ++i) {
        if (!decode_one()) {
            return -1.0;
        }
    }
    const int batches   = 5;
    // 200 tokens give 40 a batch, and so do 203, the remainder being dropped. Below 5 the quotient
    // is 0 and each batch takes 1.
    const int per_batch = n_tokens / batches > 0 ? n_tokens / batches : 1;
    double    best_us   = -1.0;
    for (int b = 0; b < batches; ++b) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i) {
            if (!decode_one()) {
                return -1.0;
            }
        }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                          per_batch;
        best_us = (best_us < 0.0 || us < best_us) ? us : best_us;
    }
    return best_us;
}
