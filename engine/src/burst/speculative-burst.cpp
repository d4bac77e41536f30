/*
 * Runs a turn's token loop with a secondary model proposing tokens and the main model checking
 * them in one batch. speculative_burst_eligible decides whether the two models fit together,
 * speculative_burst_sync_secondary brings the secondary's memory level with the main history, and
 * speculative_burst_run then repeats draft, verify, accept and trim until the turn ends. The state
 * shared through g_engine must stay in step: main_history and position describe what the main
 * memory holds, sec_history mirrors the secondary's memory, and pending_token is chosen but not
 * yet decoded. While a draft_ahead job runs, its worker owns the secondary context, so the loop
 * leaves that context and sec_history alone until it has waited.
 */
#include "burst/speculative-burst.h"

#include "burst/draft-acceptance.h"
#include "burst/draft-ahead.h"
#include "burst/draft-rules.h"
#include "platform/platform.h"
#include "state/engine-state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Must hold the largest catch-up, 13 lagging tokens plus the pending one, and the largest
// verification batch of 8 rows; batch_add does not check the bound.
constexpr int32_t     k_batch_capacity       = 16;
constexpr int32_t     k_min_limit_exclusive  = 48;
constexpr int32_t     k_max_vocab_difference = 512;
constexpr int32_t     k_min_shared_prefix    = 16;
constexpr int32_t     k_min_main_room        = 2;
constexpr llama_token k_probe_ids[]          = {1000, 25000, 100000};

// A piece longer than 64 bytes gives a negative length and an empty one gives 0; both count as
// different.
bool same_rendering(const llama_vocab * a, const llama_vocab * b, llama_token id) {
    char ta[64];
    char tb[64];
    const int32_t na = llama_token_to_piece(a, id, ta, sizeof ta, 0, false);
    const int32_t nb = llama_token_to_piece(b, id, tb, sizeof tb, 0, false);
    return na > 0 && na == nb && std::memcmp(ta, tb, static_cast<size_t>(na)) == 0;
}

void batch_add(llama_batch & b, llama_token t, int32_t pos, bool output) {
    const int32_t i  = b.n_tokens++;
    b.token[i]       = t;
    b.pos[i]         = pos;
    b.n_seq_id[i]    = 1;
    b.seq_id[i][0]   = 0;
    b.logits[i]      = output ? 1 : 0;
}

// Figures of the latest run and sync, kept so they can be read after the call that produced them.
speculative_burst_result g_last_run;
int64_t                  g_last_sync_ns = 0;
int32_t                  g_last_sync_tokens = 0;
// All tail removals in this code go through this pointer, so a replacement that returns false
// exercises the fallbacks.
burst_seq_rm_fn          g_seq_rm = llama_memory_seq_rm;

// A catch-up of a few rows costs about what a single token does, so it runs
// at the single-token thread count: the batch count, timed on prompt-sized
// batches, only adds the hand-offs between its threads (on the benchmark's
// twin: 1.9 rows at 4 batch threads 14.9 ms, one row at 1 thread 5.9 ms).
constexpr int32_t k_few_rows = 4;

// Decodes a batch of several rows at batch_threads, the context's own
// counts kept for every other decode.
int32_t decode_at_batch_threads(llama_context * ctx, const llama_batch & batch, int32_t batch_threads) {
    // The counts belong to the context and outlast the call, so they are put back whether or not
    // the decode succeeded.
    const int32_t single = llama_n_threads(ctx);
    const int32_t most   = llama_n_threads_batch(ctx);
    if (batch_threads == most) {
        return llama_decode(ctx, batch);
    }
    llama_set_n_threads(ctx, single, batch_threads);
    const int32_t r = llama_decode(ctx, batch);
    llama_set_n_threads(ctx, single, most);
    return r;
}

int32_t decode_few_rows(llama_context * ctx, const llama_batch & batch) {
    if (batch.n_tokens <= 1 || batch.n_tokens > k_few_rows) {
        return llama_decode(ctx, batch);
    }
    return decode_at_batch_threads(ctx, batch, llama_n_threads(ctx));
}

// Working state of one run: the contexts with their sizes and vocabularies, two reusable batches,
// the current drafts and the timing totals. It is filled by position in speculative_burst_run, so
// the order of the fields up to drafts matters.
struct draft_session {
    burst_emitter &     emit;
    llama_context *     main_ctx;
    llama_context *     sec_ctx;
    llama_memory_t      main_mem;
    llama_memory_t      sec_mem;
    const llama_vocab * main_vocab;
    const llama_vocab * sec_vocab;
    int32_t             main_n_vocab;
    int32_t             sec_n_vocab;
    llama_token         sec_nl;
    int32_t             main_n_ctx;
    int32_t             sec_n_ctx;
    bool                stream_active;
    llama_batch         draft_batch;
    llama_batch         verify_batch;
    std::vector<llama_token> drafts;
    int32_t             draft_decodes = 0;
    int64_t             catch_up_ns   = 0;
    int32_t             catch_up_rows = 0;
    int64_t             pick_ns       = 0;

    llama_token to_secondary(llama_token t) const { return draft_translate_token(t, sec_n_vocab, sec_nl); }

    // Brings the secondary up to the pending token and drafts up to nd tokens
    // after it. Drafts stay empty when the secondary cannot follow.
    void make_drafts(llama_token p, int32_t nd) {
        drafts.clear();
        const int32_t position = g_engine.position;
        const int32_t lag_from = static_cast<int32_t>(g_engine.sec_history.size());
        // The unsigned comparison also refuses a secondary that is ahead of position: a lag of -1
        // becomes a huge number. A lag of 13 still passes.
        if (static_cast<uint32_t>(position - lag_from) > static_cast<uint32_t>(k_draft_max_lag)) {
            return;
        }
        draft_batch.n_tokens = 0;
        for (int32_t pos = lag_from; pos < position; ++pos) {
            batch_add(draft_batch, to_secondary(g_engine.main_history[static_cast<size_t>(pos)]), pos, false);
        }
        // Only the pending token asks for logits, since the first draft is picked from the row
        // after it. After a fully confirmed cycle without drafting ahead, the batch is usually two
        // rows: the last draft and the new pending token.
        batch_add(draft_batch, to_secondary(p), position, true);
        draft_decodes += 1;
        catch_up_rows += draft_batch.n_tokens;
        const int64_t catch_up_start = platform_steady_ns();
        const int32_t caught_up      = decode_few_rows(sec_ctx, draft_batch);
        catch_up_ns += platform_steady_ns() - catch_up_start;
        if (caught_up != 0) {
            return;
        }
        // Recorded only after the decode succeeded, and as translated ids, because sec_history has
        // to match what the secondary was really given.
        for (int32_t i = 0; i < draft_batch.n_tokens; ++i) {
            g_engine.sec_history.push_back(draft_batch.token[i]);
        }
        for (;;) {
            const int64_t pick_start = platform_steady_ns();
            const float *     logits = llama_get_logits_ith(sec_ctx, -1);
            const llama_token d      = logits != nullptr ? greedy_pick_logits(logits, sec_n_vocab) : -1;
            pick_ns += platform_steady_ns() - pick_start;
            // A draft must be an id that both models share, as it goes into the main model's batch
            // untranslated. Drafts found before an unusable pick are kept.
            if (d < 0 || d >= main_n_vocab || d >= sec_n_vocab || d > k_draft_max_shared_id) {
                return;
            }
            drafts.push_back(d);
            const int32_t k = static_cast<int32_t>(drafts.size());
            // Stopping here leaves the last draft undecoded: with position 100 and 3 drafts at 101
            // to 103, the secondary holds positions up to 102 and sec_history has position + k =
            // 103 entries. The check before drafting ahead relies on this.
            if (llama_vocab_is_eog(sec_vocab, d) || k >= nd) {
                return;  // the last draft is decoded by the next catch-up
            }
            draft_batch.n_tokens = 0;
            batch_add(draft_batch, d, position + k, true);
            draft_decodes += 1;
            if (llama_decode(sec_ctx, draft_batch) != 0) {
                return;
            }
            g_engine.sec_history.push_back(d);
        }
    }

    // Drops what the secondary holds from position to on. False when its
    // memory cannot drop a tail: it is cleared, and drafting must stop.
    bool trim_secondary(int32_t to) {
        // Nothing to drop when the secondary is level or behind; the next make_drafts closes that
        // gap.
        if (static_cast<int32_t>(g_engine.sec_history.size()) <= to) {
            return true;
        }
        if (g_seq_rm(sec_mem, 0, to, -1)) {
            g_engine.sec_history.resize(static_cast<size_t>(to));
            return true;
        }
        llama_memory_clear(sec_mem, false);
        g_engine.sec_history.clear();
        return false;
    }

    // Row j holds the main model's prediction after p and the first j drafts. The accepted drafts
    // and p are passed separately because main_history does not contain them yet. Without a logits
    // row the turn's own sampler chooses instead.
    llama_token pick(int32_t j, llama_token p, int32_t accepted) {
        float * logits = llama_get_logits_ith(main_ctx, j);
        if (logits == nullptr) {
            return llama_sampler_sample(g_engine.main_sampler, main_ctx, j);
        }
        return verify_pick_logits(logits, main_n_vocab,
                                  verify_penalty_ids(drafts, accepted, p, g_engine.main_history, main_n_vocab));
    }
};

// Rejected drafts that stay in the main model's memory would shape every
// later token. When the tail cannot be dropped, the memory is rebuilt from
// the confirmed history instead. False when that decode failed (r set).
bool rebuild_main_memory(llama_memory_t mem, int32_t count, int32_t & r) {
    // Needs main_history to hold at least count confirmed tokens already, so the caller appends
    // the accepted drafts first.
    llama_memory_clear(mem, false);
    r = decode_tokens(g_engine.main_ctx, g_engine.main_history.data(), count, 0);
    return r == 0;
}

// The secondary's catch-up goes in pieces: on the CPU a prompt-sized batch
// has cost far more per row than short ones (on the benchmark's draft models
// one batch of 64 once took 4.2-4.6 s where pieces of 8 took 0.24-0.70 s for
// 81 tokens), while pieces of 8 pay the hand-offs between the batch threads
// on every few rows (81 tokens: 190-260 ms in pieces of 8, 93 ms in pieces of
// 32 or 64, in a later run), with the same burst text.
constexpr int32_t k_catch_up_piece = 32;

bool decode_in_pieces(llama_context * ctx, const llama_token * tokens, int32_t count, int32_t start) {
    // 81 tokens go as 32, 32 and 17, each piece at its own start position. A failure leaves the
    // earlier pieces in memory, so the caller has to clear it.
    for (int32_t done = 0; done < count; done += k_catch_up_piece) {
        const int32_t n = std::min(k_catch_up_piece, count - done);
        if (decode_tokens(ctx, tokens + done, n, start + done) != 0) {
            return false;
        }
    }
    return true;
}

bool is_recurrent_or_hybrid(const llama_model * model) {
    return llama_model_is_recurrent(model) || llama_model_is_hybrid(model);
}

}  // namespace

void speculative_burst_set_seq_rm(burst_seq_rm_fn fn) {
    g_seq_rm = fn != nullptr ? fn : llama_memory_seq_rm;
}

speculative_burst_result speculative_burst_last_run() {
    return g_last_run;
}

bool speculative_burst_eligible() {
    // Comes first because the tests below hand both models to the library.
    if (g_engine.sec_model == nullptr || g_engine.sec_ctx == nullptr) {
        return false;
    }
    // A recurrent state cannot take back rejected drafts.
    if (is_recurrent_or_hybrid(g_engine.main_model) || is_recurrent_or_hybrid(g_engine.sec_model)) {
        return false;
    }
    if (llama_model_n_params(g_engine.main_model) < g_engine.draft_min_params.load(std::memory_order_relaxed)) {
        return false;
    }
    // The limit test is exclusive: a turn limited to 48 new tokens is refused, one of 49 may
    // draft.
    if (g_engine.harmony || g_engine.think_open || g_engine.pending_token == -1 ||
        g_engine.new_token_limit <= k_min_limit_exclusive) {
        return false;
    }
    const llama_vocab * main_vocab = llama_model_get_vocab(g_engine.main_model);
    const llama_vocab * sec_vocab  = llama_model_get_vocab(g_engine.sec_model);
    if (sec_vocab == nullptr) {
        return false;
    }
    const int32_t main_n = llama_vocab_n_tokens(main_vocab);
    const int32_t sec_n  = llama_vocab_n_tokens(sec_vocab);
    // Sizes may differ by up to 512, since builds of one tokenizer can be padded differently; the
    // end token must be the same, as both sides test drafts for it.
    if (std::abs(main_n - sec_n) > k_max_vocab_difference || llama_vocab_eos(main_vocab) != llama_vocab_eos(sec_vocab)) {
        return false;
    }
    for (llama_token id : k_probe_ids) {
        // A probe id outside either vocabulary is skipped, not counted as a mismatch.
        if (id < main_n && id < sec_n && !same_rendering(main_vocab, sec_vocab, id)) {
            return false;
        }
    }
    return true;
}

bool speculative_burst_sync_secondary() {
    const int64_t start = platform_steady_ns();
    struct sync_timer {
        int64_t start;
        // The destructor records the time on each way out, including the failed decode.
        ~sync_timer() { g_last_sync_ns = platform_steady_ns() - start; }
    } timer{start};
    g_last_sync_tokens = 0;
    const int32_t sec_n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(g_engine.sec_model));
    const llama_token sec_nl  = llama_vocab_nl(llama_model_get_vocab(g_engine.sec_model));
    // Stops at position, so the pending token is left for make_drafts, which needs its logits.
    const size_t n = std::min(g_engine.main_history.size(), static_cast<size_t>(std::max(g_engine.position, 0)));
    std::vector<llama_token> translated(n);
    for (size_t i = 0; i < n; ++i) {
        translated[i] = draft_translate_token(g_engine.main_history[i], sec_n_vocab, sec_nl);
    }
    std::vector<llama_token> & sec = g_engine.sec_history;
    size_t k = 0;
    // The comparison uses translated ids, the form sec_history stores; raw ids would end the match
    // at the first token replaced by a newline.
    while (k < n && k < sec.size() && sec[k] == translated[k]) {
        ++k;
    }
    llama_memory_t mem = llama_get_memory(g_engine.sec_ctx);
    // Fewer than 16 shared tokens, or a tail that cannot be removed, means a full rebuild. With 40
    // shared tokens out of 60, the tail from 40 on is dropped and 20 tokens are decoded.
    if (k >= static_cast<size_t>(k_min_shared_prefix) && g_seq_rm(mem, 0, static_cast<llama_pos>(k), -1)) {
        sec.resize(k);
    } else {
        llama_memory_clear(mem, false);
        sec.clear();
        k = 0;
    }
    if (k < n) {
        g_last_sync_tokens = static_cast<int32_t>(n - k);
        if (!decode_in_pieces(g_engine.sec_ctx, translated.data() + k, static_cast<int32_t>(n - k), static_cast<int32_t>(k))) {
            // What the secondary holds is unknown now: start afresh next time.
            llama_memory_clear(mem, false);
            sec.clear();
            return false;
        }
        // The whole list can replace the old one because its first k entries were found equal.
        sec = std::move(translated);
    }
    return true;
}

speculative_burst_result speculative_burst_run(burst_emitter & e, bool stream_active, int32_t passes) {
    speculative_burst_result out;
    // Counting goes on from the caller's passes, so live_passes does not fall back when a burst
    // takes over a turn.
    out.passes = passes;

    draft_session s{
        e,
        g_engine.main_ctx,
        g_engine.sec_ctx,
        llama_get_memory(g_engine.main_ctx),
        llama_get_memory(g_engine.sec_ctx),
        e.vocab,
        llama_model_get_vocab(g_engine.sec_model),
        llama_vocab_n_tokens(e.vocab),
        llama_vocab_n_tokens(llama_model_get_vocab(g_engine.sec_model)),
        llama_vocab_nl(llama_model_get_vocab(g_engine.sec_model)),
        static_cast<int32_t>(llama_n_ctx(g_engine.main_ctx)),
        static_cast<int32_t>(llama_n_ctx(g_engine.sec_ctx)),
        stream_active,
        llama_batch_init(k_batch_capacity, 0, 1),
        llama_batch_init(k_batch_capacity, 0, 1),
        {},
    };
    draft_mode_state  mode;
    const llama_token blank = burst_blank_token(e.vocab);
    bool drafting = true;  // off once a tail could not be removed

    out.main_threads       = llama_n_threads(s.main_ctx);
    out.main_threads_batch = llama_n_threads_batch(s.main_ctx);
    out.sec_threads        = llama_n_threads(s.sec_ctx);
    out.sec_threads_batch  = llama_n_threads_batch(s.sec_ctx);
    // With 4 batch threads and 1 secondary thread, a verification beside the worker gets 3.
    const int32_t overlap_batch_threads = verify_threads_beside_drafting(out.main_threads_batch, out.sec_threads);
    draft_ahead   ahead(s.sec_ctx, s.main_n_vocab);
    // Drafts made ahead, for the pending token they assumed at the position
    // they assumed; the secondary's memory already holds them but the last.
    struct prepared_drafts {
        llama_token              token;
        int32_t                  position;
        std::vector<llama_token> drafts;
    };
    std::optional<prepared_drafts> prepared;
    // Waits for the drafting ahead, stopping it unless its guess may still
    // come true, and records what it put into the secondary's memory.
    const auto collect_ahead = [&](bool may_come_true) {
        if (!may_come_true) {
            ahead.cancel();
        }
        draft_ahead_result r = ahead.wait();
        out.ahead_decodes += static_cast<int32_t>(r.decoded.size());
        out.ahead_wake_ns += r.wake_ns;
        out.ahead_decode_ns += r.decode_ns;
        out.ahead_decode_cpu_ns += r.decode_cpu_ns;
        out.ahead_pick_ns += r.pick_ns;
        out.ahead_involuntary += r.involuntary;
        out.ahead_processors += r.processors;
        // Appended even when the guess proves wrong: these tokens are in the secondary's memory,
        // and trim_secondary judges by the length of sec_history what there is to drop.
        g_engine.sec_history.insert(g_engine.sec_history.end(), r.decoded.begin(), r.decoded.end());
        return r;
    };
    const int64_t run_start = platform_steady_ns();

    // A stop request seen here leaves pending_token as it is, while the breaks below that end the
    // turn set it to -1.
    while (!stop_requested()) {
        llama_token p = g_engine.pending_token;
        if (p == -1) {
            break;
        }
        // The pending token goes out before it is decoded. Accepted drafts go out during
        // acceptance, and the token after them waits for the next round.
        if (!burst_emit_token(e, p)) {
            g_engine.pending_token = -1;
            break;
        }
        const int32_t position = g_engine.position;
        // Only the main context bounds the turn: a fuller secondary context
        // only stops the drafting.
        const int32_t main_room = s.main_n_ctx - position;
        // Read after the emission, so that the budget already reflects the pending token when
        // generated advances with it.
        const int32_t remaining = g_engine.new_token_limit - g_engine.generated;
        if (main_room <= k_min_main_room || remaining <= 0) {
            g_engine.pending_token = -1;
            break;
        }
        const int32_t tighter_n_ctx = std::min(s.main_n_ctx, s.sec_n_ctx);
        const int32_t nd = drafting ? draft_length(mode.mode, remaining, tighter_n_ctx - position) : 0;
        const int64_t draft_start = platform_steady_ns();
        // Prepared drafts fit only the exact token and position they were made for, and may not
        // exceed what this cycle allows, as the budget or room can be tighter than foreseen.
        const bool use_prepared = prepared && prepared->token == p && prepared->position == position && nd > 0 &&
                                  static_cast<int32_t>(prepared->drafts.size()) <= nd;
        if (use_prepared) {
            s.drafts = std::move(prepared->drafts);
            out.ahead_cycles += 1;
        } else {
            // Unused prepared drafts still occupy the secondary's memory beyond position and would
            // make make_drafts refuse to follow. If clearing was the only way to remove them,
            // drafting ends for this run.
            if (prepared && !s.trim_secondary(position)) {
                drafting      = false;
                out.fell_back = true;
            }
            if (nd > 0 && drafting) {
                s.make_drafts(p, nd);
            } else {
                s.drafts.clear();
            }
        }
        prepared.reset();
        const int64_t draft_end = platform_steady_ns();
        out.draft_ns += draft_end - draft_start;
        const int32_t k = static_cast<int32_t>(s.drafts.size());

        // The next cycle as it will be if every draft is confirmed.
        draft_mode_state next_mode = mode;
        // Works on a copy, because the real mode may change only once acceptance is known. With
        // mode 3, a streak of 1 and 3 drafts, the copy moves to 7, so the worker prepares for the
        // longer cycle.
        draft_mode_update(next_mode, k, k);
        const int32_t next_position = position + k + 1;
        // The k drafts and the pick after them come off the budget: remaining 20 with k = 3 leaves
        // 16.
        const int32_t next_nd =
            draft_length(next_mode.mode, remaining - k - 1, tighter_n_ctx - next_position);
        // The length test makes sure the secondary lacks exactly the last draft, which is the
        // job's first token. If drafting stopped on an unusable pick, that draft may already be
        // decoded and the job would place it twice.
        const bool ahead_started = drafting && k > 0 && next_nd > 0 &&
                                   s.main_n_ctx - next_position > k_min_main_room &&
                                   static_cast<int32_t>(g_engine.sec_history.size()) == position + k;
        if (ahead_started) {
            // From here until collect_ahead the secondary context belongs to the worker.
            ahead.start({s.drafts.back(), position + k, next_nd});
        }

        const int32_t entries = verify_batch_entries(k, stream_active, position, s.main_n_ctx);
        s.verify_batch.n_tokens = 0;
        // Row 0 predicts the token after p, which checks the first draft, and row i checks draft i
        // + 1; the row of the last draft gives the pick that follows a fully confirmed cycle.
        // Hence logits are requested for each of them.
        batch_add(s.verify_batch, p, position, true);
        for (int32_t i = 0; i < k; ++i) {
            batch_add(s.verify_batch, s.drafts[static_cast<size_t>(i)], position + 1 + i, true);
        }
        for (int32_t i = k + 1; i < entries; ++i) {
            batch_add(s.verify_batch, p, position + i, true);  // padding; never read
        }
        const int64_t verify_start = platform_steady_ns();
        const int32_t dr        = ahead_started
                                      ? decode_at_batch_threads(s.main_ctx, s.verify_batch, overlap_batch_threads)
                                      : llama_decode(s.main_ctx, s.verify_batch);
        const int64_t verify_ns = platform_steady_ns() - verify_start;
        out.verify_ns += verify_ns;
        out.verify_rows += entries;
        std::array<int32_t, 9> & by_rows = ahead_started ? out.beside_by_rows : out.alone_by_rows;
        // Slots 0 to 8 count batches by their rows; anything larger would land in the last slot.
        by_rows[static_cast<size_t>(std::min<int32_t>(entries, static_cast<int32_t>(by_rows.size()) - 1))] += 1;
        out.cycles += 1;
        out.passes += 1;
        g_engine.live_passes.store(out.passes, std::memory_order_relaxed);
        if (dr != 0) {
            if (ahead_started) {
                // The worker has to be stopped and waited for before leaving, so that its decodes
                // are recorded and the secondary is free again.
                collect_ahead(false);
            }
            // A decode result of 2, an abort, becomes -12, which burst_finish_tail treats as a
            // stop; a result of 1 becomes -11.
            out.r                  = -dr - 10;
            g_engine.pending_token = -1;
            break;
        }

        const draft_acceptance_io io{
            [&](int32_t j, int32_t a) { return s.pick(j, p, a); },
            [&](llama_token t) {
                return llama_vocab_is_eog(e.vocab, t) && burst_end_is_early(g_engine.generated, e.answer);
            },
            [&](llama_token t) { return burst_emit_token(e, t); },
            blank,
        };
        const draft_acceptance acc      = accept_drafts(s.drafts, io);
        const int32_t          accepted = acc.accepted;

        out.drafted  += k;
        out.accepted += accepted;
        // The history grows only after acceptance: pick() counts p and the accepted drafts itself,
        // so adding them earlier would shift the penalty window.
        g_engine.main_history.push_back(p);
        g_engine.main_history.insert(g_engine.main_history.end(), s.drafts.begin(), s.drafts.begin() + accepted);
        // With position 100, 3 drafts and 2 accepted, positions 100 to 102 stay and the next
        // pending token belongs at 103.
        const int32_t new_position = position + accepted + 1;
        g_engine.position = new_position;

        if (ahead_started) {
            const int64_t      wait_start = platform_steady_ns();
            // The job assumed that all drafts hold and the turn goes on. If either fails, its
            // result is useless and the worker is told to stop early.
            const bool         confirmed  = accepted == k && !acc.final && acc.next >= 0;
            draft_ahead_result r          = collect_ahead(confirmed);
            out.ahead_wait_ns += platform_steady_ns() - wait_start;
            // The guess must also equal the main model's pick, since the drafts behind it continue
            // from that token.
            if (confirmed && r.guess == acc.next && !r.drafts.empty()) {
                prepared = prepared_drafts{acc.next, new_position, std::move(r.drafts)};
            }
        }

        // Counts padding as well as rejected drafts: with k = 5 in 8 rows and all 5 accepted, 6 <
        // 8 still calls for a removal. A lone row for p leaves nothing to remove.
        if (accepted + 1 < entries && !g_seq_rm(s.main_mem, 0, new_position, -1)) {
            // Single-token cycles from here need no removal at all.
            drafting      = false;
            out.fell_back = true;
            prepared.reset();
            int32_t r = 0;
            if (!rebuild_main_memory(s.main_mem, new_position, r)) {
                out.r                  = r;
                g_engine.pending_token = -1;
                break;
            }
        }
        // Skipped while prepared drafts wait, because the tokens beyond new_position are then the
        // ones the next cycle builds on.
        if (!prepared && !s.trim_secondary(new_position)) {
            drafting      = false;
            out.fell_back = true;
        }

        if (acc.final || acc.next < 0) {
            g_engine.pending_token = -1;
            break;
        }
        g_engine.pending_token = acc.next;
        // Uses the real acceptance, so a rejection undoes what next_mode assumed.
        draft_mode_update(mode, k, accepted);
    }
    // What a last cycle drafted ahead is not needed any more.
    if (prepared && !s.trim_secondary(g_engine.position)) {
        out.fell_back = true;
    }

    // What remains is acceptance, emission, waiting for the worker and trimming. Catch-up and pick
    // times are not subtracted, as they are already part of draft_ns.
    out.other_ns      = platform_steady_ns() - run_start - out.draft_ns - out.verify_ns;
    out.draft_decodes = s.draft_decodes;
    out.catch_up_ns   = s.catch_up_ns;
    out.catch_up_rows = s.catch_up_rows;
    out.pick_ns       = s.pick_ns;
    out.sync_ns       = g_last_sync_ns;
    out.sync_tokens   = g_last_sync_tokens;
    // The batches are freed by hand, so exits from the loop must break and not return.
    llama_batch_free(s.draft_batch);
    llama_batch_free(s.verify_batch);
    g_last_run = out;
    return out;
}
