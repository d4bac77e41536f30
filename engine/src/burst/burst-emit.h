// Emission of a burst's text: every piece goes to the answer accumulator and
// to the spool file, in the same order.
#pragma once

#include "burst/spool-writer.h"

#include <llama.h>

#include <string>

struct burst_emitter {
    const llama_vocab * vocab;
    std::string &       answer;
    spool_writer &      spool;
};

// Tokens before which an end of generation is replaced by a blank instead of
// ending the turn (the model has not said anything yet).
inline constexpr int32_t k_min_tokens_before_end = 6;

// Appends a piece produced by the token step.
void burst_emit_piece(burst_emitter & e, const std::string & piece);

// The token that stands in for an early end of generation: the first token of
// " ", else the newline token.
llama_token burst_blank_token(const llama_vocab * vocab);

// Emits one token of the draft path: an early end of generation is replaced
// (the caller sees the replacement in token), a late one ends the turn without
// text. False when the turn ends here: the end of generation, a role marker in
// the answer, a stop request or the token limit.
bool burst_emit_token(burst_emitter & e, llama_token & token);
