// Every kind and weight type the generator writes loads through libllama and decodes.
#include "fixture-llama.h"

#include <gtest/gtest.h>

namespace {

using namespace fixture_test;

struct load_case {
    const char * model;        // name given to corvane_test_model() in CMakeLists.txt
    const char * arch;
    const char * n_expert;     // "" for a dense model
};

class FixtureLoad : public ::testing::TestWithParam<load_case> {};

TEST_P(FixtureLoad, LoadsAndDecodesGreedily) {
    const load_case & c = GetParam();
    model_ptr model = load_model(c.model);
    ASSERT_NE(model, nullptr) << model_path(c.model);

    EXPECT_EQ(meta(model.get(), "general.architecture"), c.arch);
    EXPECT_EQ(meta(model.get(), (std::string(c.arch) + ".expert_count").c_str()), c.n_expert);
    // the embedding follows the 32,000-token llama-spm vocabulary
    EXPECT_EQ(llama_vocab_n_tokens(llama_model_get_vocab(model.get())), 32000);

    const greedy_result r = greedy_decode(model.get(), 4);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.logits_finite);
    EXPECT_EQ(r.tokens.size(), 4u);
}

const load_case k_cases[] = {
    {"fixture-dense-f32", "llama", ""},
    {"fixture-dense-f16", "llama", ""},
    {"fixture-dense-q8_0", "llama", ""},
    {"fixture-dense-q4_0", "llama", ""},
    {"fixture-dense-q4_k", "llama", ""},
    {"fixture-dense-untied", "llama", ""},
    {"fixture-moe-f32", "qwen3moe", "8"},
    {"fixture-moe-f16", "qwen3moe", "8"},
    {"fixture-moe-q8_0", "qwen3moe", "8"},
    {"fixture-moe-q4_0", "qwen3moe", "8"},
    {"fixture-moe-q4_k", "qwen3moe", "8"},
    {"fixture-moe-wide", "qwen3moe", "16"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FixtureLoad, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<load_case> & param) {
                             std::string name = param.param.model;
                             for (char & ch : name) {
                                 if (ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
