// --chat-tokens: the template's markers become single tokens with the right roles.
#include "fixture-llama.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace fixture_test;

std::vector<llama_token> tokenize(const llama_vocab * vocab, const std::string & text, bool parse_special) {
    std::vector<llama_token> tokens(64);
    const int n = llama_tokenize(vocab, text.c_str(), static_cast<int32_t>(text.size()), tokens.data(),
                                 static_cast<int32_t>(tokens.size()), false, parse_special);
    tokens.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return tokens;
}

std::string render(const llama_vocab * vocab, llama_token token) {
    char buf[64] = {};
    const int n = llama_token_to_piece(vocab, token, buf, sizeof(buf), 0, true);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

struct marker {
    const char * text;
    bool special;  // only a special-aware tokenizer sees it as one token
    bool eog;      // ends generation
};

struct tokens_case {
    const char * model;
    int32_t n_vocab;
    std::vector<marker> markers;
};

class FixtureChatTokens : public ::testing::TestWithParam<tokens_case> {};

TEST_P(FixtureChatTokens, MarkersAreSingleTokens) {
    const tokens_case & c = GetParam();
    model_ptr model = load_model(c.model, true);
    ASSERT_NE(model, nullptr);
    const llama_vocab * vocab = llama_model_get_vocab(model.get());
    EXPECT_EQ(llama_vocab_n_tokens(vocab), c.n_vocab);

    for (const marker & m : c.markers) {
        SCOPED_TRACE(m.text);
        const std::vector<llama_token> special = tokenize(vocab, m.text, true);
        ASSERT_EQ(special.size(), 1u);
        EXPECT_EQ(render(vocab, special[0]), m.text);
        EXPECT_EQ(llama_vocab_is_eog(vocab, special[0]), m.eog);
        // as plain text a control marker falls apart into pieces
        EXPECT_EQ(tokenize(vocab, m.text, false).size() > 1, m.special);
    }
}

const tokens_case k_cases[] = {
    {"fixture-tokens-chatml", 32002, {{"<|im_start|>", true, false}, {"<|im_end|>", true, true}}},
    {"fixture-tokens-think", 32004,
     {{"<|im_start|>", true, false}, {"<|im_end|>", true, true}, {"<think>", false, false}, {"</think>", false, false}}},
    // libllama treats these as gpt-oss does: the framing markers and <|end|> are always parsed
    // and rendered as text, and <|end|> is no end of generation once <|return|>
    // and <|call|> exist
    {"fixture-tokens-harmony", 32007,
     {{"<|start|>", false, false},
      {"<|message|>", false, false},
      {"<|channel|>", false, false},
      {"<|constrain|>", false, false},
      {"<|end|>", false, false},
      {"<|return|>", true, true},
      {"<|call|>", true, true}}},
    // the BPE vocabulary's own ChatML markers are kept, not added twice
    {"fixture-tokens-think-bpe", 1637 + 2,
     {{"<|im_start|>", true, false}, {"<|im_end|>", true, true}, {"<think>", false, false}}},
};

INSTANTIATE_TEST_SUITE_P(Templates, FixtureChatTokens, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<tokens_case> & param) {
                             std::string name = param.param.model;
                             for (char & ch : name) {
                                 if (ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(FixtureChatTokensDecode, ModelWithAddedTokensDecodes) {
    model_ptr model = load_model("fixture-tokens-harmony");
    ASSERT_NE(model, nullptr);
    const greedy_result r = greedy_decode(model.get(), 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.logits_finite);
}

} // namespace
