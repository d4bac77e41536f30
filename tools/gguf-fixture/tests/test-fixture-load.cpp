// Every kind and weight type the generator writes loads through libllama and decodes.
#include "fixture-llama.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace fixture_test;

// The defaulted fields come last, so a row for the usual vocabulary names only the first three.
struct load_case {
    const char * model;        // name given to corvane_test_model() in CMakeLists.txt
    const char * arch;
    const char * n_expert;     // "" for a dense model
    int32_t n_vocab = 32000;   // the built-in spm vocabulary unless the model names another
    enum llama_vocab_type vocab_type = LLAMA_VOCAB_TYPE_SPM;
};

class FixtureLoad : public ::testing::TestWithParam<load_case> {};

// Loads the whole model with its weights, compares metadata and vocabulary with the row, then
// decodes four steps. The ASSERT checks guard what later lines rely on; the EXPECT checks let the
// remaining ones still report.
TEST_P(FixtureLoad, LoadsAndDecodesGreedily) {
    const load_case & c = GetParam();
    model_ptr model = load_model(c.model);
    ASSERT_NE(model, nullptr) << model_path(c.model);

    EXPECT_EQ(meta(model.get(), "general.architecture"), c.arch);
    // The key carries the architecture as prefix, as in qwen3moe.expert_count. For a dense model
    // the expected value is empty, which is what meta gives for an absent key, so the row checks
    // that no expert count is stored.
    EXPECT_EQ(meta(model.get(), (std::string(c.arch) + ".expert_count").c_str()), c.n_expert);
    // the tokenizer comes from the vocabulary file and the embedding follows its size
    const llama_vocab * vocab = llama_model_get_vocab(model.get());
    EXPECT_EQ(llama_vocab_n_tokens(vocab), c.n_vocab);
    EXPECT_EQ(llama_vocab_type(vocab), c.vocab_type);

    const greedy_result r = greedy_decode(model.get(), 4);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.logits_finite);
    // greedy_decode adds one token per step and does not stop at an end-of-generation token, so
    // the count is exact.
    EXPECT_EQ(r.tokens.size(), 4u);
}

// The rows cross model kinds with weight types. A new row needs a model of the same name under
// test-models, and its name must stay unique once dashes become underscores.
const load_case k_cases[] = {
    {"fixture-dense-f32", "llama", ""},
    {"fixture-dense-f16", "llama", ""},
    {"fixture-dense-q8_0", "llama", ""},
    {"fixture-dense-q4_0", "llama", ""},
    {"fixture-dense-q4_k", "llama", ""},
    {"fixture-dense-untied", "llama", ""},
    {"fixture-dense-bpe", "llama", "", 1637, LLAMA_VOCAB_TYPE_BPE},
    {"fixture-moe-f32", "qwen3moe", "8"},
    {"fixture-moe-f16", "qwen3moe", "8"},
    {"fixture-moe-q8_0", "qwen3moe", "8"},
    {"fixture-moe-q4_0", "qwen3moe", "8"},
    {"fixture-moe-q4_k", "qwen3moe", "8"},
    {"fixture-moe-wide", "qwen3moe", "16"},
    {"fixture-moe-fused-f32", "granite_swa", "8"},
    {"fixture-moe-fused-q8_0", "granite_swa", "8"},
    {"fixture-moe-fused-q4_k", "granite_swa", "8"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FixtureLoad, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<load_case> & param) {
                             std::string name = param.param.model;
                             // Dashes are not allowed in GoogleTest parameter names;
                             // fixture-moe-q8_0 becomes fixture_moe_q8_0.
                             for (char & ch : name) {
                                 if (ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// Expert products run as the MUL_MAT_ID nodes the engine's hooks look for, each
// reading the expert tensor of its own layer.
TEST(FixtureGraph, ExpertNodesReadTheExpertTensors) {
    // Lists only the nodes worth checking; other nodes in the recorded graph are ignored.
    struct graph_case {
        const char * model;
        std::map<std::string, std::string> expected; // node -> its first source
    };
    // The number after the dash in a node name is the layer, so ffn_moe_down-1 must read from
    // blk.1. Checking both layers catches a tensor wired to the wrong one. The fused model has one
    // gate_up node where the other has separate gate and up nodes.
    const graph_case cases[] = {
        {"fixture-moe-f32",
         {{"ffn_moe_gate-0", "blk.0.ffn_gate_exps.weight"},
          {"ffn_moe_up-0", "blk.0.ffn_up_exps.weight"},
          {"ffn_moe_down-1", "blk.1.ffn_down_exps.weight"},
          {"ffn_moe_logits-1", "blk.1.ffn_gate_inp.weight"}}},
        {"fixture-moe-fused-f32",
         {{"ffn_moe_gate_up-0", "blk.0.ffn_gate_up_exps.weight"},
          {"ffn_moe_down-1", "blk.1.ffn_down_exps.weight"},
          {"ffn_moe_logits-1", "blk.1.ffn_gate_inp.weight"}}},
    };
    for (const graph_case & c : cases) {
        SCOPED_TRACE(c.model);
        model_ptr model = load_model(c.model);
        ASSERT_NE(model, nullptr);
        const std::map<std::string, std::string> nodes = graph_nodes(model.get());
        // The top-k node shows that layer 0 really selects experts, a step with no weight tensor
        // of its own to compare.
        EXPECT_TRUE(nodes.contains("ffn_moe_topk-0"));
        for (const auto & [node, src] : c.expected) {
            // Must stop the test on a missing node, because at() below would throw.
            ASSERT_TRUE(nodes.contains(node)) << node;
            // For ggml matrix products, MUL_MAT_ID included, the first source is the weight and
            // the second the activation, so comparing the first one names the tensor read.
            EXPECT_EQ(nodes.at(node), src) << node;
        }
    }

    // The reverse check: a dense model must not produce expert nodes, so finding them above does
    // mean that the model is a mixture of experts.
    model_ptr dense = load_model("fixture-dense-f32");
    ASSERT_NE(dense, nullptr);
    for (const auto & [node, src] : graph_nodes(dense.get())) {
        EXPECT_FALSE(node.starts_with("ffn_moe")) << node;
    }
}

} // namespace
