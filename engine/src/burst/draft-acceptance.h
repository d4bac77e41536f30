// Which drafts of a cycle the main model confirms, in order, and which token
// follows them.
#pragma once

#include <llama.h>

#include <cstdint>
#include <functional>
#include <vector>

struct draft_acceptance {
    int32_t     accepted = 0;      // drafts confirmed and emitted
    llama_token next     = -1;     // the next pending token (-1 when final)
    bool        final    = false;  // an emission ended the turn
};

struct draft_acceptance_io {
    // The main model's pick at batch index j with `accepted` drafts kept.
    std::function<llama_token(int32_t j, int32_t accepted)> pick;
    // An end of generation that comes too early to end the turn.
    std::function<bool(llama_token)> is_early_end;
    // Emits a confirmed draft; false when the turn ends with it.
    std::function<bool(llama_token)> emit;
    llama_token blank = -1;  // stands in for an early end of generation
};

// Walks the drafts while the picks confirm them. A confirmed draft that is an
// early end of generation is not emitted as text: the main context holds the
// end there, so the draft is rejected and the blank becomes the next token.
draft_acceptance accept_drafts(const std::vector<llama_token> & drafts, const draft_acceptance_io & io);
