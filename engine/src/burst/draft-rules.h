// The decision rules of speculative drafting, kept apart from the decoding so
// that each can be checked on its own: token translation, draft lengths, the
// padding of the verification batch, the draft-mode machine and the penalised
// greedy pick that verifies drafts.
#pragma once

#include <llama.h>

#include <cstdint>
#include <vector>

// Highest main-model id handed to the secondary model unchanged.
inline constexpr llama_token k_draft_max_shared_id = 151664;
// Largest number of tokens the secondary may lag behind and still catch up.
inline constexpr int32_t k_draft_max_lag = 13;
// Repetition penalty of the verification pick and how far back it looks.
inline constexpr float   k_verify_penalty     = 1.06f;
inline constexpr int32_t k_verify_window      = 64;

// A main-model id as the secondary model sees it: unchanged when it is a
// shared id below the secondary vocabulary size, else the secondary's newline.
llama_token draft_translate_token(llama_token t, int32_t sec_n_vocab, llama_token sec_nl);

// Drafts to make this cycle (0: none). mode is 3 or 7; remaining is the token
// budget left; room is the free KV positions of the tighter context.
int32_t draft_length(int32_t mode, int32_t remaining, int32_t room);

// Entries of the verification batch for k drafts: k + 1, or padded to 4 or 8
// while the expert stream is off and the padding fits the main context.
int32_t verify_batch_entries(int32_t k, bool stream_active, int32_t position, int32_t main_n_ctx);

// Batch threads of the main model's verification while the secondary drafts
// ahead on its single-token threads: together they keep to the main count.
int32_t verify_threads_beside_drafting(int32_t main_batch_threads, int32_t sec_threads);

// Draft length adapts: 3, or 7 after two cycles that drafted 3 and kept all 3,
// back to 3 once a cycle in mode 7 keeps fewer than 5.
struct draft_mode_state {
    int32_t mode   = 3;
    int32_t streak = 0;
};
void draft_mode_update(draft_mode_state & s, int32_t drafted, int32_t accepted);

// The ids the verification pick penalises: the accepted drafts newest first,
// then the pending token, then the history backwards, over the last
// k_verify_window + 1 tokens of the sequence whatever the number accepted
// (so the pick depends on the text alone, not on what was drafted), distinct,
// at most k_verify_window of them, each inside 0..n_vocab-1.
std::vector<llama_token> verify_penalty_ids(const std::vector<llama_token> & drafts, int32_t accepted,
                                            llama_token pending, const std::vector<llama_token> & history,
                                            int32_t n_vocab);

// Greedy choice over one logits row, as the library's greedy sampler makes it
// (ties go to the lowest id), without copying the row into candidates first.
llama_token greedy_pick_logits(const float * logits, int32_t n_vocab);

// Greedy choice over one logits row after penalising ids (positive logits
// divided by k_verify_penalty, the others multiplied); ties go to the lowest
// id. The row is restored before returning.
llama_token verify_pick_logits(float * logits, int32_t n_vocab, const std::vector<llama_token> & penalised);
