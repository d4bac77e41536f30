/*
 * Connects the token-source interface to the main model. The vocabulary pointer is taken once at
 * construction and belongs to the model, so the object must not outlive it; context and sampler
 * are looked up in g_engine at each call.
 */
#include "step/main-token-source.h"

#include "state/engine-state.h"

#include <vector>

main_token_source::main_token_source() : m_vocab(llama_model_get_vocab(g_engine.main_model)) {}

std::string main_token_source::render(llama_token token, bool special, int32_t cap) {
    char buf[512];
    const int32_t room = cap < static_cast<int32_t>(sizeof buf) ? cap : static_cast<int32_t>(sizeof buf);
    // A piece that does not fit gives a negative length and so an empty string, not a shortened
    // piece.
    const int32_t n    = llama_token_to_piece(m_vocab, token, buf, room, 0, special);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool main_token_source::is_end(llama_token token) {
    return llama_vocab_is_eog(m_vocab, token);
}

int32_t main_token_source::decode(llama_token token, int32_t position) {
    return decode_tokens(g_engine.main_ctx, &token, 1, position);
}

llama_token main_token_source::sample() {
    // Index -1 is the last row with logits, which decode_tokens asks for on its final token, so a
    // decode must come first.
    return llama_sampler_sample(g_engine.main_sampler, g_engine.main_ctx, -1);
}

void main_token_source::reset_sampler() {
    llama_sampler_reset(g_engine.main_sampler);
}

bool main_token_source::feed(const std::string & text) {
    return feed_text(m_vocab, text);
}

// Takes the first token when a vocabulary splits the blank into several.
llama_token main_token_source::space_token() {
    llama_token tokens[8];
    const int32_t n = llama_tokenize(m_vocab, " ", 1, tokens, 8, false, false);
    if (n > 0) {
        return tokens[0];
    }
    return llama_vocab_nl(m_vocab);  // LLAMA_TOKEN_NULL (-1) on vocabularies without one
}
