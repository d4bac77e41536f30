// What the token step needs of a model: render a token, tell an end of
// generation, decode one token, sample, feed a text. The main model serves it
// for real turns (main-token-source.h); tests script it to drive the step
// without a model.
#pragma once

#include <llama.h>

#include <cstdint>
#include <string>

class token_source {
public:
    virtual ~token_source() = default;

    // Text of token through a buffer of cap bytes; special renders control
    // tokens as their markers. A longer text, or none, gives "".
    virtual std::string render(llama_token token, bool special, int32_t cap) = 0;
    // An end-of-generation token of the model's vocabulary.
    virtual bool is_end(llama_token token) = 0;
    // Decodes token into sequence 0 at position: 0, -2 stopped, or -(r)-10.
    // The caller advances the position and the history.
    virtual int32_t decode(llama_token token, int32_t position) = 0;
    // Samples from the last output of the context.
    virtual llama_token sample() = 0;
    virtual void reset_sampler() = 0;
    // Feeds text at the current position, advancing position and history
    // (feed_text); false leaves both as they were.
    virtual bool feed(const std::string & text) = 0;
    // The token that stands in for an end of generation that came too early:
    // the first token of " ", else the newline token; -1 when there is none.
    virtual llama_token space_token() = 0;
};
