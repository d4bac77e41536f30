// The generator's own vocabularies tokenize text into a plausible number of
// pieces and render it back unchanged; a version-1 file is refused.
#include "fixture-llama.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace fixture_test;

// A failed tokenization, which llama.cpp reports as a negative count, comes back as an empty
// vector, so callers must check for empty.
std::vector<llama_token> tokenize(const llama_vocab * vocab, const std::string & text) {
    // One slot per byte covers a text that falls back entirely to byte tokens, and eight more are
    // spare: 41 bytes get 49 slots.
    std::vector<llama_token> tokens(text.size() + 8);
    // Both flags are off, so no BOS or EOS is added and the tokens stand for the text alone.
    const int n = llama_tokenize(vocab, text.c_str(), static_cast<int32_t>(text.size()), tokens.data(),
                                 static_cast<int32_t>(tokens.size()), false, false);
    tokens.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return tokens;
}

std::string detokenize(const llama_vocab * vocab, const std::vector<llama_token> & tokens) {
    // Allows 16 bytes per token; if the pieces need more, the count is negative and the result is
    // empty, which fails the comparison with the text.
    std::string text(tokens.size() * 16 + 16, '\0');
    const int n = llama_detokenize(vocab, tokens.data(), static_cast<int32_t>(tokens.size()), text.data(),
                                   static_cast<int32_t>(text.size()), false, false);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

TEST(FixtureVocab, TextRoundTripsThroughEachVocabulary) {
    struct vocab_case {
        const char * model;
        llama_token newline;  // -1: not checked
    };
    // the spm layout matches Llama-2's: byte tokens from 3, so "\n" is <0x0A> = 13
    const vocab_case cases[] = {{"fixture-dense-f32", 13}, {"fixture-dense-bpe", -1}};
    const std::vector<std::string> texts = {
        "Once upon a time, there was a little fox.",
        "Line one\nline two\ttabbed  (double space) 3.14 + 42 = 45.14?",
        "Gr\xc3\xbc\xc3\x9f""e, \xe2\x82\xac 5 and \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\xa6\x8a",  // bytes beyond ASCII fall back
    };
    for (const vocab_case & c : cases) {
        SCOPED_TRACE(c.model);
        model_ptr model = load_model(c.model, true);
        ASSERT_NE(model, nullptr);
        const llama_vocab * vocab = llama_model_get_vocab(model.get());
        if (c.newline >= 0) {
            EXPECT_EQ(llama_vocab_nl(vocab), c.newline);
        }
        for (const std::string & text : texts) {
            SCOPED_TRACE(text);
            const std::vector<llama_token> tokens = tokenize(vocab, text);
            // Must stop here, since zero tokens would pass the size check below.
            ASSERT_FALSE(tokens.empty());
            EXPECT_LT(tokens.size(), text.size()) << "letters are merged into longer pieces";
            EXPECT_EQ(detokenize(vocab, tokens), text);
        }
    }
}

TEST(FixtureVocab, VersionOneFileIsRefused) {
    std::ifstream in(model_path("fixture-gguf-v1"), std::ios::binary);
    char header[8] = {};
    in.read(header, sizeof header);
    // Proves the fixture exists and is version 1, as a missing file could also give a null model.
    // The explicit length 8 keeps the zero bytes; without it the string would end after five.
    EXPECT_EQ(std::string(header, sizeof header), std::string("GGUF\x01\0\0\0", 8));
    init_backend();
    EXPECT_EQ(load_model("fixture-gguf-v1", true), nullptr);
}

}  // namespace
