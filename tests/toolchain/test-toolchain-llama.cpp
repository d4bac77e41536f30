// Greedy completion of the stories model through the bare libllama API.
#include <llama.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kStories = std::string(CORVANE_TEST_MODELS_DIR) + "/stories260K.gguf";

// Installed as the log callback; it drops every message so that library logging does not clutter
// the test output.
void quiet_log(ggml_log_level, const char *, void *) {}

// The three deleters let unique_ptr own the library's handles. In greedy() the handles are
// declared model, context, sampler and so destroyed in reverse, which frees the context before the
// model it was built on.
struct ModelDeleter { void operator()(llama_model *m) const { llama_model_free(m); } };
struct ContextDeleter { void operator()(llama_context *c) const { llama_free(c); } };
struct SamplerDeleter { void operator()(llama_sampler *s) const { llama_sampler_free(s); } };

// Returns the prompt's tokens followed by n_new generated ones. Every failure returns an empty
// vector, which the caller's comparison reports as a mismatch.
std::vector<llama_token> greedy(int n_threads, int n_new) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    std::unique_ptr<llama_model, ModelDeleter> model(llama_model_load_from_file(kStories.c_str(), mp));
    if (!model) return {};
    const llama_vocab *vocab = llama_model_get_vocab(model.get());

    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 256;
    cp.n_threads = cp.n_threads_batch = n_threads;
    std::unique_ptr<llama_context, ContextDeleter> ctx(llama_init_from_model(model.get(), cp));
    if (!ctx) return {};

    const std::string prompt = "Once upon a time";
    std::vector<llama_token> toks(64);
    // The two flags add the BOS token and leave special-token text unparsed. A negative result
    // means that the 64-entry buffer is too small.
    int n = llama_tokenize(vocab, prompt.c_str(), (int32_t)prompt.size(), toks.data(), (int32_t)toks.size(), true, false);
    if (n <= 0) return {};
    toks.resize(n);

    std::unique_ptr<llama_sampler, SamplerDeleter> smpl(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    // The chain takes ownership of the greedy sampler, so only the chain is freed.
    llama_sampler_chain_add(smpl.get(), llama_sampler_init_greedy());

    std::vector<llama_token> out = toks;  // prompt first, then the continuation
    llama_batch batch = llama_batch_get_one(toks.data(), (int32_t)toks.size());
    // Lives outside the loop because the batch keeps a pointer to it, which the following
    // llama_decode reads.
    llama_token next = 0;
    for (int i = 0; i < n_new; ++i) {
        // The first pass decodes the whole prompt, each later one a single token.
        if (llama_decode(ctx.get(), batch) != 0) return {};
        next = llama_sampler_sample(smpl.get(), ctx.get(), -1);
        out.push_back(next);
        batch = llama_batch_get_one(&next, 1);
    }
    return out;
}

class ToolchainLlama : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        llama_log_set(quiet_log, nullptr);
        llama_backend_init();
    }
};

TEST_F(ToolchainLlama, StoriesGreedyMatchesReferenceTokens) {
    const std::vector<llama_token> expected = {
        1, 403, 407, 261, 378,  // "Once upon a time" with BOS
        432, 383, 286, 261, 376, 298, 315, 421, 395, 317,
        426, 338, 401, 396, 267, 337, 410, 408, 419, 292};
    // The thread count must not change the result: 5 prompt tokens plus 20 new ones give the 25
    // expected.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(greedy(threads, 20), expected);
    }
}

TEST_F(ToolchainLlama, LegacyGgufV1IsRefused) {
    const std::string legacy = std::string(CORVANE_BUILD_DIR) + "/test-models/toolchain-gguf-v1.gguf";
    llama_model_params mp = llama_model_default_params();
    llama_model *m = llama_model_load_from_file(legacy.c_str(), mp);
    EXPECT_EQ(m, nullptr);
    if (m) llama_model_free(m);
}

}  // namespace
