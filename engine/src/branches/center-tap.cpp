/*
 * Answers one prompt by comparing the logits of several branches that differ only in a short
 * prefix after the prompt, taking the best token at each step without random sampling.
 * center_tap_run renders and tokenises the prompt and then chooses a path. main_path decodes its
 * branches in step and feeds the combined pick to each of them; phantom_path keeps two branches
 * and lets the secondary model draft tokens that the main model has to confirm. Both start from an
 * empty main cache, empty it again at the end and collect the answer in answer_text, which hands
 * pieces to the caller as the text grows.
 */
#include "branches/center-tap.h"

#include "branches/branch-tokens.h"
#include "branches/contrast-logits.h"
#include "burst/burst-emit.h"
#include "platform/platform.h"
#include "prompt/chat-template.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"
#include "stream/router-bias.h"
#include "threads/compute-threads.h"
#include "turn/answer-guard.h"
#include "turn/token-budget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double  k_mib             = 1.0 / (1024.0 * 1024.0);
constexpr int32_t k_min_emitted_end = 8;
constexpr int32_t k_max_vocab_gap   = 512;
// Ids above this are not exchanged between the two models; to_secondary and the check on drafts
// both use it.
constexpr int32_t k_max_shared_id   = 151664;
// A catch-up of 13 plus the current token takes 14 of the 16 places in sbatch.
constexpr int32_t k_max_catch_up    = 13;
constexpr int32_t k_max_drafts      = 2;
const char * const k_system = "You are concise, exact, and deeply technical.";
const char * const k_think_close =
    "<think>\nCenter-Tap Consensus: Output direct factual explanation immediately.\n</think>\n\n";
// The order matters: main_path takes the first entries and sets 0 to 2 against 3 to 5, while
// phantom_path takes 0 and 3.
const std::vector<std::string> k_prefixes = {"[Direct] ", "[Exact] ", "[Proof] ", "[Vague] ", "[Blurb] ", "[Guess] "};

// tokens equals the size of emitted, which also holds tokens that render as nothing. emitted is
// passed to the penalty and to the contrast picks, so each choice depends on what came before.
struct answer_text {
    const llama_vocab *      vocab;
    answer_pieces            pieces;
    std::string              text;
    std::vector<llama_token> emitted;
    int32_t                  tokens = 0;

    answer_text(const llama_vocab * v, const center_tap_output & o)
        : vocab(v), pieces(o.piece, o.piece_user, o.out_cap) {}

    // The role-marker check of the text so far; true when it cut. What stays
    // certain is handed to the caller either way.
    bool cut_and_publish() {
        const bool cut = cut_at_role_marker(text);
        pieces.publish(text);
        return cut;
    }

    // Extends the text without publishing it. In both generation loops cut_and_publish follows, so
    // that a role marker is cut before the text is handed on.
    void emit(llama_token t) {
        char buf[256];
        const int32_t n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, false);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        emitted.push_back(t);
        ++tokens;
        g_engine.live_tokens.store(tokens, std::memory_order_relaxed);
    }
};

// An early end of generation stands in as the blank token; -1 when the call
// ends here instead.
llama_token settle_end(const llama_vocab * vocab, llama_token t, int32_t emitted) {
    if (!llama_vocab_is_eog(vocab, t)) {
        return t;
    }
    // After 3 tokens an end becomes the blank; after 8 it ends the call. A negative blank id ends
    // it too, as the callers stop on any negative token.
    return emitted >= k_min_emitted_end ? -1 : burst_blank_token(vocab);
}

// Each token belongs to one sequence, which is why the batches here are allocated with one
// sequence id per token.
void batch_put(llama_batch & b, llama_token t, llama_pos pos, llama_seq_id seq, bool logits) {
    const int32_t i = b.n_tokens++;
    b.token[i]     = t;
    b.pos[i]       = pos;
    b.n_seq_id[i]  = 1;
    b.seq_id[i][0] = seq;
    b.logits[i]    = logits ? 1 : 0;
}

// out_len is written for a non-empty answer only; otherwise it keeps the value the caller put
// there. The copy is cut to out_cap bytes and gets no terminating zero.
void copy_answer(answer_text & a, const center_tap_output & o) {
    const std::string & answer = a.text;
    a.pieces.finish(answer);
    if (!answer.empty()) {
        const size_t n = std::min(answer.size(), static_cast<size_t>(o.out_cap));
        std::memcpy(o.out, answer.data(), n);
        *o.out_len = static_cast<int32_t>(n);
    }
}

// Cache and history are cleared together, since the history has to list what the cache holds.
void clear_main() {
    llama_memory_clear(llama_get_memory(g_engine.main_ctx), false);
    g_engine.main_history.clear();
}

// Can be called without a secondary context; only the history is emptied then.
void clear_secondary() {
    if (g_engine.sec_ctx != nullptr) {
        llama_memory_clear(llama_get_memory(g_engine.sec_ctx), false);
    }
    g_engine.sec_history.clear();
}

std::string render_token(const llama_vocab * vocab, llama_token t) {
    char buf[64];
    const int32_t n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, false);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Decides whether the secondary model may draft for the main one. Drafts are exchanged as bare
// token ids, so both vocabularies have to agree: their sizes may differ by at most 512, the end
// token must be the same and a few sample ids must match.
bool phantom_possible(const center_tap_args & args, int32_t n_branch_sel, bool active, int32_t prompt_len) {
    if (active || n_branch_sel < 6 || g_engine.sec_model == nullptr || g_engine.sec_ctx == nullptr ||
        args.max_tokens <= 8) {
        return false;
    }
    const llama_vocab * mv = llama_model_get_vocab(g_engine.main_model);
    const llama_vocab * sv = llama_model_get_vocab(g_engine.sec_model);
    if (sv == nullptr) {
        return false;
    }
    const int32_t mn = llama_vocab_n_tokens(mv), sn = llama_vocab_n_tokens(sv);
    // A prompt of 2000 tokens needs a secondary context of more than 2048.
    if (std::abs(mn - sn) > k_max_vocab_gap || llama_vocab_eos(mv) != llama_vocab_eos(sv) ||
        prompt_len + 48 >= static_cast<int32_t>(llama_n_ctx(g_engine.sec_ctx))) {
        return false;
    }
    // Ids beyond either vocabulary are skipped; the others must render to the same non-empty text
    // in both.
    for (const llama_token probe : {1000, 25000, 100000}) {
        if (probe >= mn || probe >= sn) {
            continue;
        }
        const std::string a = render_token(mv, probe);
        if (a.empty() || a != render_token(sv, probe)) {
            return false;
        }
    }
    return true;
}

// Prefill of the prompt into sequence 0, copied to the other branches, then
// each branch's prefix in its own sequence. 0, 1 stopped, -6 or -7; idx gets
// the batch index of each branch's last prefix token.
int32_t prefill_branches(const std::vector<llama_token> & prompt, const std::vector<std::vector<llama_token>> & pre,
                         llama_batch & batch, std::vector<int32_t> & idx) {
    const int32_t y = static_cast<int32_t>(prompt.size());
    // The prompt is decoded once in sequence 0, and the copies below give it to the other
    // branches.
    const int32_t r = decode_tokens(g_engine.main_ctx, prompt.data(), y, 0);
    // A failed decode may leave part of the prompt in the cache, so the cache is emptied.
    // take_stop_request also uses up the stop, so that it does not end the next call.
    if (r != 0) {
        clear_main();
        return take_stop_request() ? 1 : -6;
    }
    llama_memory_t mem = llama_get_memory(g_engine.main_ctx);
    for (size_t b = 1; b < pre.size(); ++b) {
        llama_memory_seq_cp(mem, 0, static_cast<llama_seq_id>(b), 0, y);
    }
    batch.n_tokens = 0;
    idx.assign(pre.size(), -1);
    for (size_t b = 0; b < pre.size(); ++b) {
        const int32_t u = static_cast<int32_t>(pre[b].size());
        for (int32_t i = 0; i < u; ++i) {
            // Prefixes of 3 tokens give idx 2, 5, 8 and so on. All prefixes go into one batch,
            // which the caller must have made large enough.
            batch_put(batch, pre[b][static_cast<size_t>(i)], y + i, static_cast<llama_seq_id>(b), i == u - 1);
        }
        idx[b] = batch.n_tokens - 1;
    }
    if (llama_decode(g_engine.main_ctx, batch) != 0) {
        clear_main();
        return take_stop_request() ? 1 : -7;
    }
    return 0;
}

// Publishes the run's figures to the engine state. Slot 0 is the share of rescued steps in percent
// (3 of 12 give 25), slot 2 the mean signed margin with six branches, slot 10 the MiB read divided
// by the read rate and slot 11 the MiB read per token. It reads the router bias figures, so
// main_path calls it before router_bias_reset.
void fill_vortex(int32_t steps, int32_t rescues, double signed_sum, bool six, const expert_stream_stats & es,
                 int32_t tokens) {
    double bias[6] = {};
    router_bias_stats(bias);
    const double mib   = static_cast<double>(es.bytes_read) * k_mib;
    int          pages = 0;
    // Also fills pages, so it has to run before v is built.
    const int    probe = expert_stream_probe_count(&pages);
    const double v[15] = {steps > 0 ? rescues * 100.0 / steps : 0.0,
                          static_cast<double>(rescues),
                          six && steps > 0 ? signed_sum / steps : 0.0,
                          bias[0],
                          bias[1],
                          bias[2],
                          bias[3],
                          0.0,
                          system_swap_mib(),
                          0.0,
                          es.avg_mib_s > 1e-6 ? mib / es.avg_mib_s : 0.0,
                          tokens > 0 ? mib / tokens : 0.0,
                          expert_stream_plan_seconds(),
                          static_cast<double>(probe),
                          static_cast<double>(pages)};
    for (size_t i = 0; i < 15; ++i) {
        g_engine.vortex_stats[i].store(v[i], std::memory_order_relaxed);
    }
}

// rate_units is what the second rate counts: tokens times branches in main_path, decoded positions
// in phantom_path.
struct road_figures {
    int32_t tokens, branches, passes;
    double  ms, rate_units, agreement, margin;
};

void fill_center_stats(double * s, const road_figures & f, const expert_stream_stats & es) {
    // The floor keeps the rates finite when the measured time is close to zero.
    const double sec = std::max(f.ms * 0.001, 1e-6);
    s[0] = f.tokens;
    s[1] = f.ms;
    s[2] = f.tokens / sec;
    s[3] = f.rate_units / sec;
    s[4] = std::min(f.agreement, 100.0);
    s[5] = f.margin;
    s[6] = f.branches;
    s[7] = es.working_set_mib;
    s[8] = f.passes;
    s[9] = es.avg_mib_s;
}

// Each step reads one row of logits per branch, combines them into c, picks the best token and
// feeds it to all branches, so the sequences differ only in their prefixes. args.branches must be
// 3 to 6: rows 0 to 2 are read in any case, and k_prefixes has six entries.
int32_t main_path(std::vector<llama_token> prompt, const center_tap_args & args, int32_t n_branch_sel, bool active,
                  const center_tap_output & o) {
    const llama_vocab * vocab    = llama_model_get_vocab(g_engine.main_model);
    const int32_t       branches = args.branches;
    std::vector<std::vector<llama_token>> pre;
    if (!padded_prefixes(vocab, {k_prefixes.begin(), k_prefixes.begin() + branches}, pre)) {
        return -5;
    }
    const int32_t u     = static_cast<int32_t>(pre[0].size());
    const int32_t n_ctx = static_cast<int32_t>(llama_n_ctx(g_engine.main_ctx));
    // Every branch holds its prefix and its generated tokens in cells of its own.
    prompt              = fit_prompt(prompt, center_tap_prompt_budget(n_ctx, branches, u, args.max_tokens));
    const int32_t y     = static_cast<int32_t>(prompt.size());

    // Nothing is reused from an earlier turn; the prompt is decoded from position 0.
    clear_main();
    g_engine.position      = 0;
    g_engine.pending_token = -1;
    fit_compute_threads();
    begin_turn_counters(branches);
    // Has room for all prefixes at once; later passes put in one token per branch.
    llama_batch batch = llama_batch_init(std::max(u * branches, 32), 0, 1);
    std::vector<int32_t> idx;
    const int32_t pr = prefill_branches(prompt, pre, batch, idx);
    if (pr != 0) {
        llama_batch_free(batch);
        g_engine.phase.store(0, std::memory_order_relaxed);
        return pr == 1 ? 0 : pr;
    }

    // The router bias is advanced only with six branches selected and an active expert stream.
    const bool biased = active && n_branch_sel >= 6;
    expert_stream_new_turn();
    if (active) {
        clear_secondary();
        expert_stream_prewarm();
    }
    router_bias_set_mode(n_branch_sel >= 6 ? 2 : 0);
    router_bias_reset(biased ? 1 : 0);
    g_engine.phase.store(2, std::memory_order_relaxed);
    const int64_t start = platform_steady_ns();

    const int32_t n_vocab = llama_vocab_n_tokens(vocab);
    // The cells left once the prompt and prefixes are in bound the steps too.
    const int32_t cell_steps = std::max((n_ctx - y) / branches - u, 1);
    answer_text   answer(vocab, o);
    // passes starts at 1 for the prefill, whose logits serve the first step. pos is the position
    // the next emitted token takes in every branch.
    int32_t passes = 1, steps = 0, rescues = 0, pos = y + u, error = 0;
    double  agree_sum = 0.0, margin_sum = 0.0, signed_sum = 0.0;
    std::vector<float> c;
    std::vector<const float *> rows(static_cast<size_t>(branches));
    bool missing = false;
    while (steps < args.max_tokens) {
        if (stop_requested()) {
            break;
        }
        for (int32_t b = 0; b < branches; ++b) {
            // The rows belong to the context and hold until its next decode, so everything that
            // reads them comes before that.
            rows[static_cast<size_t>(b)] = llama_get_logits_ith(g_engine.main_ctx, idx[static_cast<size_t>(b)]);
            missing = missing || rows[static_cast<size_t>(b)] == nullptr;
        }
        if (missing) {
            break;
        }
        center_tap_combine(rows, n_vocab, args.k, c);
        const std::span<const float> l0(rows[0], static_cast<size_t>(n_vocab));
        // Compared before the penalty is applied, so a rescue means that the combination itself
        // moved the pick away from branch 0's best token.
        if (argmax_lowest(c) != argmax_lowest(l0)) {
            ++rescues;
        }
        penalise_emitted(c, answer.emitted);
        llama_token h = argmax_lowest(c);
        int32_t agreeing = 0;
        for (int32_t b = 0; b < 3; ++b) {
            // A branch agrees when fewer than three of its logits are above that of h. Two
            // agreeing branches of three add 66.7 to the sum.
            agreeing += count_above({rows[static_cast<size_t>(b)], static_cast<size_t>(n_vocab)}, h) < 3 ? 1 : 0;
        }
        agree_sum += agreeing * 100.0 / 3.0;
        if (branches == 6) {
            // Logits of 12, 11, 13 against 8, 9, 7 give 12 - 8 = 4. signed_sum keeps the sign that
            // margin_sum drops.
            const double m = (static_cast<double>(rows[0][h]) + rows[1][h] + rows[2][h]) / 3.0 -
                             (static_cast<double>(rows[4][h]) + rows[3][h] + rows[5][h]) / 3.0;
            margin_sum += std::fabs(m);
            signed_sum += m;
        } else {
            // Without the opposing three the margin is the spread of the first three: 10, 12, 11
            // give 2.
            const auto [lo, hi] = std::minmax({rows[0][h], rows[1][h], rows[2][h]});
            margin_sum += static_cast<double>(hi) - lo;
        }
        // Counted before the end check, so a final end token adds a step but no token, and the
        // averages include it.
        ++steps;
        h = settle_end(vocab, h, answer.tokens);
        if (h < 0) {
            break;
        }
        answer.emit(h);
        g_engine.live_passes.store(passes, std::memory_order_relaxed);
        // With n_ctx 4096, a prompt of 3500 and six prefixes of 4 tokens, cell_steps is 596 / 6 -
        // 4 = 95. These checks come before the decode, because its logits would no longer be read.
        if (answer.cut_and_publish() || steps >= args.max_tokens || steps >= cell_steps || pos + 1 >= n_ctx) {
            break;
        }
        batch.n_tokens = 0;
        // Same token and same position for each branch. With one entry per branch, the logits
        // index is now the branch number.
        for (int32_t b = 0; b < branches; ++b) {
            batch_put(batch, h, pos, b, true);
            idx[static_cast<size_t>(b)] = b;
        }
        ++pos;
        if (biased) {
            router_bias_next_turn();
        }
        const int32_t r = llama_decode(g_engine.main_ctx, batch);
        if (r != 0) {
            // The loop ends but the text so far is still copied out; a result of 1 is reported as
            // -11.
            error = -r - 10;
            break;
        }
        ++passes;
    }
    const double ms = static_cast<double>(platform_steady_ns() - start) / 1e6;
    llama_batch_free(batch);
    // Emptied with its history, so that the next turn does not take these branches for a prompt it
    // can continue.
    clear_main();
    g_engine.phase.store(0, std::memory_order_relaxed);
    // Returns without copying an answer or writing figures, but switches the router bias off as
    // the normal way out does.
    if (missing) {
        router_bias_reset(0);
        router_bias_set_mode(0);
        return -8;
    }
    expert_stream_stats es{};
    expert_stream_get_stats(&es);
    fill_vortex(steps, rescues, signed_sum, branches == 6, es, answer.tokens);
    router_bias_reset(0);
    router_bias_set_mode(0);
    copy_answer(answer, o);
    fill_center_stats(o.stats,
                      {answer.tokens, branches, passes, ms, static_cast<double>(answer.tokens) * branches,
                       steps > 0 ? agree_sum / steps : 0.0, steps > 0 ? margin_sum / steps : 0.0},
                      es);
    // A stop ends the call with what it wrote; a failed step reports its class.
    return take_stop_request() ? 0 : error;
}

// Ids in the shared range pass unchanged; others become the secondary model's newline, which is
// itself negative when its vocabulary has none.
llama_token to_secondary(llama_token t, int32_t sec_vocab, llama_token sec_nl) {
    return (t < 0 || t > k_max_shared_id || t >= sec_vocab) ? sec_nl : t;
}

// Contrasts two branches of the main model while the secondary model guesses up to two tokens
// ahead. The main model decodes the current token and the guesses for both branches in one batch,
// and a guess is kept only where the main model's own pick equals it.
int32_t phantom_path(std::vector<llama_token> prompt, const center_tap_args & args, const center_tap_output & o) {
    const llama_vocab * vocab  = llama_model_get_vocab(g_engine.main_model);
    const llama_vocab * svocab = llama_model_get_vocab(g_engine.sec_model);
    std::vector<std::vector<llama_token>> pre;
    if (!padded_prefixes(vocab, {k_prefixes[0], k_prefixes[3]}, pre)) {
        return -5;
    }
    const int32_t u      = static_cast<int32_t>(pre[0].size());
    const int32_t n_ctx  = static_cast<int32_t>(llama_n_ctx(g_engine.main_ctx));
    const int32_t sn_ctx = static_cast<int32_t>(llama_n_ctx(g_engine.sec_ctx));
    // Both contexts hold the text at the same positions, so the smaller one sets the budget.
    prompt = fit_prompt(prompt, center_tap_prompt_budget(std::min(n_ctx, sn_ctx), 2, u, args.max_tokens));
    const int32_t y = static_cast<int32_t>(prompt.size());

    clear_main();
    g_engine.position      = 0;
    g_engine.pending_token = -1;
    fit_compute_threads();
    begin_turn_counters(6);
    llama_batch batch = llama_batch_init(std::max(2 * u, 32), 0, 1);
    std::vector<int32_t> idx;
    const int32_t pr = prefill_branches(prompt, pre, batch, idx);
    if (pr != 0) {
        llama_batch_free(batch);
        g_engine.phase.store(0, std::memory_order_relaxed);
        return pr == 1 ? 0 : pr;
    }

    // The text branch 0 continues, as the secondary model sees it.
    std::vector<llama_token> t_main = prompt;
    t_main.insert(t_main.end(), pre[0].begin(), pre[0].end());
    const int32_t     sec_vocab = llama_vocab_n_tokens(svocab);
    const llama_token sec_nl    = llama_vocab_nl(svocab);
    std::vector<llama_token> t_sec;
    for (llama_token t : t_main) {
        t_sec.push_back(to_secondary(t, sec_vocab, sec_nl));
    }
    clear_secondary();
    // A -1 from a missing newline token must not reach the decode. When drafting is off the loop
    // still runs, with one token per pass.
    bool drafting = std::find(t_sec.begin(), t_sec.end(), -1) == t_sec.end() &&
                    decode_tokens(g_engine.sec_ctx, t_sec.data(), static_cast<int32_t>(t_sec.size()), 0) == 0;
    if (drafting) {
        g_engine.sec_history = t_sec;
    }

    const int32_t n_vocab = llama_vocab_n_tokens(vocab);
    // Taken before the next main decode; the secondary model has a context of its own and leaves
    // these rows alone.
    const float * a0 = llama_get_logits_ith(g_engine.main_ctx, idx[0]);
    const float * b0 = llama_get_logits_ith(g_engine.main_ctx, idx[1]);
    if (a0 == nullptr || b0 == nullptr) {
        llama_batch_free(batch);
        clear_main();
        clear_secondary();
        g_engine.phase.store(0, std::memory_order_relaxed);
        return -8;
    }
    answer_text answer(vocab, o);
    contrast_pick first = contrast_logits({a0, static_cast<size_t>(n_vocab)}, {b0, static_cast<size_t>(n_vocab)},
                                          args.k, answer.emitted);
    double  agree_sum = first.agreement, diff_sum = first.difference;
    int32_t picks = 1, passes = 1, error = 0;
    int64_t positions = 2;
    // Nothing is emitted yet, so an end becomes the blank here in any case. If the blank id is
    // negative, the loop is skipped and the answer stays empty.
    llama_token current = llama_vocab_is_eog(vocab, first.token) ? burst_blank_token(vocab) : first.token;
    if (current >= 0) {
        answer.emit(current);
        answer.pieces.publish(answer.text);
    }
    g_engine.live_passes.store(1, std::memory_order_relaxed);
    int32_t pos = y + u;

    expert_stream_new_turn();
    // The clock starts after the prefill and the first pick, which are not part of the time
    // reported.
    const int64_t start = platform_steady_ns();
    router_bias_set_mode(1);
    g_engine.phase.store(2, std::memory_order_relaxed);
    llama_sampler * greedy = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(greedy, llama_sampler_init_greedy());
    llama_batch sbatch = llama_batch_init(16, 0, 1);
    llama_memory_t mem  = llama_get_memory(g_engine.main_ctx);
    llama_memory_t smem = llama_get_memory(g_engine.sec_ctx);

    // At the top of each round t_main holds positions 0 to pos - 1, and current belongs at pos but
    // is not decoded yet. pos + 4 leaves room for current and two drafts.
    while (current >= 0 && !stop_requested() && answer.tokens < args.max_tokens && pos + 4 < n_ctx) {
        llama_token drafts[k_max_drafts];
        int32_t     nd = 0;
        if (drafting && pos + 4 < sn_ctx) {
            if (static_cast<int32_t>(g_engine.sec_history.size()) > pos) {
                llama_memory_seq_rm(smem, 0, pos, -1);
                g_engine.sec_history.resize(static_cast<size_t>(pos));
            }
            const int32_t have = static_cast<int32_t>(g_engine.sec_history.size());
            // If both drafts are accepted from pos 100, pos becomes 103, but the secondary model
            // decoded only 100 and 101 and has 102 entries; position 102 is then replayed before
            // current. With a gap above 13 there are no drafts.
            if (static_cast<uint32_t>(pos - have) <= static_cast<uint32_t>(k_max_catch_up)) {
                sbatch.n_tokens = 0;
                for (int32_t i = have; i < pos; ++i) {
                    batch_put(sbatch, to_secondary(t_main[static_cast<size_t>(i)], sec_vocab, sec_nl), i, 0, false);
                }
                batch_put(sbatch, to_secondary(current, sec_vocab, sec_nl), pos, 0, true);
                // The history grows only after a successful decode, so that it keeps matching the
                // cache.
                if (llama_decode(g_engine.sec_ctx, sbatch) == 0) {
                    for (int32_t i = 0; i < sbatch.n_tokens; ++i) {
                        g_engine.sec_history.push_back(sbatch.token[i]);
                    }
                    while (nd < k_max_drafts) {
                        llama_sampler_reset(greedy);
                        // Index -1 reads the last row of logits: the one after current for the
                        // first draft, the one after the first draft for the second.
                        const llama_token d = llama_sampler_sample(greedy, g_engine.sec_ctx, -1);
                        // A draft must be a valid id in both vocabularies. An end is not drafted,
                        // so settle_end decides about it on the main model's pick.
                        if (d < 0 || d >= n_vocab || d >= sec_vocab || d > k_max_shared_id ||
                            llama_vocab_is_eog(svocab, d)) {
                            break;
                        }
                        drafts[nd++] = d;
                        // Only the first draft is decoded here, as its logits give the second. The
                        // second needs no decode, since no third follows; if accepted, the
                        // catch-up replays it.
                        if (nd == 1) {
                            sbatch.n_tokens = 0;
                            batch_put(sbatch, d, pos + 1, 0, true);
                            if (llama_decode(g_engine.sec_ctx, sbatch) != 0) {
                                break;
                            }
                            g_engine.sec_history.push_back(d);
                        }
                    }
                }
            }
        }

        batch.n_tokens = 0;
        // With two drafts branch 0 fills rows 0 to 2 and branch 1 rows 3 to 5. The lookup of a and
        // b below relies on this order.
        for (int32_t s = 0; s < 2; ++s) {
            for (int32_t i = 0; i <= nd; ++i) {
                batch_put(batch, i == 0 ? current : drafts[i - 1], pos + i, s, true);
            }
        }
        const int32_t r = llama_decode(g_engine.main_ctx, batch);
        if (r != 0) {
            error = -r - 10;
            break;
        }
        ++passes;
        positions += 2 * (nd + 1);
        g_engine.live_passes.store(passes, std::memory_order_relaxed);

        bool rows_ok = true;
        std::vector<const float *> a(static_cast<size_t>(nd + 1)), b(static_cast<size_t>(nd + 1));
        for (int32_t i = 0; i <= nd; ++i) {
            a[static_cast<size_t>(i)] = llama_get_logits_ith(g_engine.main_ctx, i);
            b[static_cast<size_t>(i)] = llama_get_logits_ith(g_engine.main_ctx, nd + 1 + i);
            rows_ok = rows_ok && a[static_cast<size_t>(i)] != nullptr && b[static_cast<size_t>(i)] != nullptr;
        }
        if (!rows_ok) {
            break;
        }
        t_main.push_back(current);
        int32_t     accepted = 0;
        llama_token next     = -1;
        bool        final    = false;
        // Row i follows current and the first i drafts, so it is used only while those drafts were
        // confirmed. If the first matches and the second does not, two tokens are emitted,
        // accepted is 1 and the differing pick becomes the next current. If all match, the last
        // row gives one token more.
        for (int32_t i = 0; i <= nd; ++i) {
            const contrast_pick p = contrast_logits({a[static_cast<size_t>(i)], static_cast<size_t>(n_vocab)},
                                                    {b[static_cast<size_t>(i)], static_cast<size_t>(n_vocab)},
                                                    args.k, answer.emitted);
            agree_sum += p.agreement;
            diff_sum += p.difference;
            ++picks;
            const llama_token t = settle_end(vocab, p.token, answer.tokens);
            if (t < 0) {
                final = true;
                break;
            }
            answer.emit(t);
            if (answer.cut_and_publish() || answer.tokens >= args.max_tokens) {
                final = true;
                break;
            }
            if (i < nd && t == drafts[i]) {
                t_main.push_back(t);
                ++accepted;
                continue;
            }
            next = t;
            break;
        }
        pos += 1 + accepted;
        // The cells of rejected drafts have to leave both branches, because the next batch writes
        // to the same positions.
        if (accepted < nd) {
            llama_memory_seq_rm(mem, 0, pos, -1);
            llama_memory_seq_rm(mem, 1, pos, -1);
        }
        // The secondary model may hold a first draft that was rejected; it is cut back to the
        // confirmed text.
        if (static_cast<int32_t>(g_engine.sec_history.size()) > pos) {
            llama_memory_seq_rm(smem, 0, pos, -1);
            g_engine.sec_history.resize(static_cast<size_t>(pos));
        }
        if (final || next < 0) {
            break;
        }
        current = next;
    }
    llama_batch_free(sbatch);
    llama_sampler_free(greedy);
    router_bias_set_mode(0);
    const double ms = static_cast<double>(platform_steady_ns() - start) / 1e6;
    llama_batch_free(batch);
    clear_main();
    clear_secondary();
    g_engine.phase.store(0, std::memory_order_relaxed);
    expert_stream_stats es{};
    expert_stream_get_stats(&es);
    copy_answer(answer, o);
    // positions includes drafts that were rejected, and 2 for the prefill. picks starts at 1, so
    // the averages have no zero divisor.
    fill_center_stats(o.stats,
                      {answer.tokens, 6, passes, ms, static_cast<double>(positions), agree_sum / picks,
                       diff_sum / picks},
                      es);
    return take_stop_request() ? 0 : error;
}

}  // namespace

int32_t center_tap_run(const char * prompt, int32_t n_branch_sel, int32_t max_tokens, float k,
                       const center_tap_output & o) {
    if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr) {
        return -2;
    }
    // The paths work with the normalised values, while the choice between them uses n_branch_sel
    // as it was passed in.
    const center_tap_args args = center_tap_normalise(n_branch_sel, max_tokens, k);
    expert_stream_new_turn();

    const std::string user = prompt;
    // The entries point into user, which has to stay alive until the template is applied.
    const std::vector<llama_chat_message> chat = {{"system", k_system}, {"user", user.c_str()}};
    std::string text = chat_template_apply(g_engine.main_model, chat,
                                           static_cast<int>(std::strlen(k_system) + user.size() + 128));
    const char * tmpl = llama_model_chat_template(g_engine.main_model, nullptr);
    // When the template mentions a think tag but the rendered prompt has none, a closed thinking
    // block is added, so the model continues behind it with the answer.
    if (tmpl != nullptr && std::strstr(tmpl, "<think>") != nullptr &&
        (text.find("<think>") == std::string::npos || text.size() < 7)) {
        text += k_think_close;
    }
    std::vector<llama_token> tokens;
    const int32_t tok = tokenize_text(llama_model_get_vocab(g_engine.main_model), text, true, tokens);
    if (tok != 0) {
        return tok == -1 ? -3 : -4;
    }
    expert_stream_stats peek{};
    expert_stream_peek_stats(&peek);
    // An active expert stream rules out drafting, so main_path runs then.
    const bool active = peek.active != 0;
    if (phantom_possible(args, n_branch_sel, active, static_cast<int32_t>(tokens.size()))) {
        return phantom_path(std::move(tokens), args, o);
    }
    return main_path(std::move(tokens), args, n_branch_sel, active, o);
}
