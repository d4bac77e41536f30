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
// ending the turn, while the model has not said anything yet.
inline constexpr int32_t k_min_tokens_before_end = 6;

// Whether the answer so far shows nothing: only blanks.
inline bool burst_answer_is_blank(const std::string & answer) {
    for (const char c : answer) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            return false;
        }
    }
    return true;
}

// Whether an end of generation after `generated` tokens comes too early to
// end the turn. Only a blank answer goes on: once it holds visible text (a
// whole tool call is text too), the end is the model's, and going on would
// make it say the same again (a one-token call answered four times).
inline bool burst_end_is_early(int32_t generated, const std::string & answer) {
    return generated < k_min_tokens_before_end && burst_answer_is_blank(answer);
}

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
