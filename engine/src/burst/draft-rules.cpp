/*
 * Holds the arithmetic and the small state machine behind a drafting cycle, without touching a
 * context. A cycle asks draft_length for a count and verify_batch_entries for the rows that check
 * those drafts, then uses verify_penalty_ids and verify_pick_logits to choose the tokens the
 * drafts are compared with. It ends with draft_mode_update, whose state sets the next count; that
 * state belongs to the caller and is all that lasts between calls.
 */
#include "burst/draft-rules.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int32_t k_short_mode = 3;
constexpr int32_t k_long_mode  = 7;
constexpr int32_t k_max_drafts = 7;

}  // namespace

llama_token draft_translate_token(llama_token t, int32_t sec_n_vocab, llama_token sec_nl) {
    return (t >= 0 && t <= k_draft_max_shared_id && t < sec_n_vocab) ? t : sec_nl;
}

int32_t draft_length(int32_t mode, int32_t remaining, int32_t room) {
    int32_t e = mode;
    // Seven drafts need remaining of at least 7 and room of at least 11. With room 10, mode 7
    // falls to 3 and the minimum below gives min(3, 10 - 3) = 3.
    if (mode == k_long_mode && (remaining < 7 || room < 11)) {
        e = k_short_mode;
    }
    if (remaining < 3 || room < 7) {
        return 0;
    }
    const int32_t nd = std::min({e, remaining, room - 3, k_max_drafts});
    return nd > 0 ? nd : 0;
}

int32_t verify_batch_entries(int32_t k, bool stream_active, int32_t position, int32_t main_n_ctx) {
    // A batch of 4 or 8 rows costs about what k + 1 rows do on the CPU while
    // no expert reads depend on the row count.
    if (stream_active || k <= 0 || (k + 1) % 4 == 0) {
        return k + 1;
    }
    // Relies on k being at most 7, which draft_length ensures. k = 5 needs 6 rows and takes 8,
    // unless position + 8 reaches the context size.
    const int32_t padded = k + 1 <= 4 ? 4 : 8;
    return position + padded < main_n_ctx ? padded : k + 1;
}

int32_t verify_threads_beside_drafting(int32_t main_batch_threads, int32_t sec_threads) {
    return std::max(1, main_batch_threads - sec_threads);
}

void draft_mode_update(draft_mode_state & s, int32_t drafted, int32_t accepted) {
    if (s.mode == k_short_mode) {
        if (drafted == 3 && accepted == 3) {
            if (++s.streak >= 2) {
                s.mode   = k_long_mode;
                s.streak = 0;
            }
        } else {
            s.streak = 0;
        }
    } else if (accepted < 5) {
        s.mode   = k_short_mode;
        s.streak = 0;
    }
}

std::vector<llama_token> verify_penalty_ids(const std::vector<llama_token> & drafts, int32_t accepted,
                                            llama_token pending, const std::vector<llama_token> & history,
                                            int32_t n_vocab) {
    std::vector<llama_token> ids;
    ids.reserve(k_verify_window);
    auto take = [&](llama_token t) {
        if (t < 0 || t >= n_vocab || static_cast<int32_t>(ids.size()) >= k_verify_window) {
            return;
        }
        if (std::find(ids.begin(), ids.end(), t) == ids.end()) {
            ids.push_back(t);
        }
    };
    for (int32_t i = accepted - 1; i >= 0; --i) {
        take(drafts[static_cast<size_t>(i)]);
    }
    take(pending);
    // Accepted drafts use up the history's share: with 3 accepted, 3 + 1 + 61 tokens are looked
    // at. A skipped duplicate does not extend the reach.
    const int32_t from_history = std::max<int32_t>(k_verify_window - accepted, 0);
    const size_t  n            = history.size();
    for (size_t i = 0; i < static_cast<size_t>(from_history) && i < n; ++i) {
        take(history[n - 1 - i]);
    }
    return ids;
}

llama_token greedy_pick_logits(const float * logits, int32_t n_vocab) {
    llama_token best  = 0;
    float       value = logits[0];
    for (llama_token t = 1; t < n_vocab; ++t) {
        if (logits[t] > value) {
            best  = t;
            value = logits[t];
        }
    }
    return best;
}

llama_token verify_pick_logits(float * logits, int32_t n_vocab, const std::vector<llama_token> & penalised) {
    std::vector<std::pair<llama_token, float>> saved;
    saved.reserve(penalised.size());
    // The ids must be distinct: a repeated one would be penalised twice, and the restore loop
    // would end on its already penalised value.
    for (llama_token t : penalised) {
        float & l = logits[t];
        saved.emplace_back(t, l);
        l = l > 0.0f ? l / k_verify_penalty : l * k_verify_penalty;
    }
    const llama_token best = greedy_pick_logits(logits, n_vocab);
    for (const auto & [t, l] : saved) {
        logits[t] = l;
    }
    return best;
}
