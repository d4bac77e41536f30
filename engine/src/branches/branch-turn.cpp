/*
 * Answers a request by letting up to four channels continue the same prompt in parallel sequences
 * of one context, then merging their texts. branch_turn builds and trims the prompt, keeps what
 * the cache already holds of it and hands the rest to branch_prefill, which also samples a first
 * token per channel. generate then alternates between taking sampled tokens into the texts and
 * decoding them in groups. The channel_state vector and the batch and samplers of branch_set link
 * these steps; a channel's index is also its sequence id and its sampler index.
 */
#include "branches/branch-turn.h"

#include "analysis/ch1-seam.h"
#include "branches/branch-prompt.h"
#include "branches/branch-rules.h"
#include "branches/branch-tokens.h"
#include "burst/burst-emit.h"
#include "burst/finish-tail.h"
#include "channels/channel-merge.h"
#include "channels/channel-role.h"
#include "platform/platform.h"
#include "prompt/chat-template.h"
#include "prompt/text-ops.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"
#include "threads/compute-threads.h"
#include "turn/answer-guard.h"
#include "turn/sampler-chain.h"
#include "turn/text-checks.h"
#include "turn/token-budget.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

namespace {

constexpr double  k_mib               = 1.0 / (1024.0 * 1024.0);
constexpr int32_t k_max_channels      = 4;
constexpr int32_t k_max_batch         = 512;
// A shared prompt token names every channel's sequence, so this must be at least k_max_channels.
constexpr int32_t k_batch_seq_ids     = 8;
constexpr int32_t k_late_pass         = 10;
const char * const k_fallback_opening = "Specifically,";
constexpr std::array<std::string_view, 5> k_harmony_ends = {"<|end|>", "<|return|>", "<|start|>", "<|call|>",
                                                            "<|channel|>"};

// Read with exchange, so one request fails one prefill.
std::atomic<bool> g_fail_single_batch{false};

// next is a sampled token that is neither in the text nor in the cache yet. slot is the batch
// index of the token last fed, whose logits give next, and pos is the position next will take in
// the channel's sequence.
struct channel_state {
    channel_role             role{};
    std::vector<llama_token> opening;
    llama_token              next = -1;
    int32_t                  slot = -1;
    int32_t                  pos  = 0;
    channel_text             text;
};

bool model_thinks(const llama_model * model) {
    const char * tmpl = llama_model_chat_template(model, nullptr);
    return tmpl != nullptr && std::strstr(tmpl, "<think>") != nullptr;
}

// Renders with special tokens on, since the control texts would otherwise come out empty. A piece
// longer than the buffer gives a negative count and is not an end.
bool is_harmony_end(const llama_vocab * vocab, llama_token t) {
    char buf[64];
    const int32_t n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, true);
    if (n <= 0) {
        return false;
    }
    const std::string_view piece(buf, static_cast<size_t>(n));
    return std::find(k_harmony_ends.begin(), k_harmony_ends.end(), piece) != k_harmony_ends.end();
}

// Special tokens are not rendered here, so the result may be empty; channel_take_piece still
// counts such a token.
std::string render_piece(const llama_vocab * vocab, llama_token t) {
    char buf[256];
    const int32_t n = llama_token_to_piece(vocab, t, buf, sizeof buf, 0, false);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Adds one token that belongs to n_seq sequences from first_seq on, so a shared prompt token is
// decoded once for all channels. The caller must keep n_tokens within the batch's capacity and
// n_seq within k_batch_seq_ids.
void batch_add(llama_batch & b, llama_token t, llama_pos pos, int32_t first_seq, int32_t n_seq, bool logits) {
    const int32_t i = b.n_tokens++;
    b.token[i]    = t;
    b.pos[i]      = pos;
    b.n_seq_id[i] = n_seq;
    for (int32_t s = 0; s < n_seq; ++s) {
        b.seq_id[i][s] = first_seq + s;
    }
    b.logits[i] = logits ? 1 : 0;
}

std::vector<chat_message> chat_of(const branch_request & rq) {
    const std::vector<std::string> roles    = split_fields(rq.roles);
    const std::vector<std::string> contents = split_fields(rq.contents);
    // The smallest of the three counts wins: 3 messages with only 2 contents give 2 entries.
    const size_t count = std::min({static_cast<size_t>(rq.n_msgs), roles.size(), contents.size()});
    std::vector<chat_message> chat;
    for (size_t i = 0; i < count; ++i) {
        chat.push_back({roles[i], contents[i]});
    }
    return chat;
}

// Takes the latest user message, or the last message when no role is "user"; chat must not be
// empty.
std::string question_of(const std::vector<chat_message> & chat) {
    for (size_t i = chat.size(); i-- > 0;) {
        if (chat[i].role == "user") {
            return chat[i].content;
        }
    }
    return chat.back().content;
}

// The prefill of the branch turn: the prompt once for every channel, then each
// channel's opening in its own sequence; samples every channel's first token.
class branch_prefill {
public:
    branch_prefill(branch_set & set, std::vector<channel_state> & ch, const std::vector<llama_token> & prompt,
                   int32_t capacity)
        : m_set(set), m_ch(ch), m_prompt(prompt), m_capacity(capacity) {}

    // 0 done; 1 stopped; otherwise the failure code.
    int32_t run(int32_t reused) {
        const int32_t n = static_cast<int32_t>(m_ch.size());
        const int32_t w = static_cast<int32_t>(m_ch[0].opening.size());
        const int32_t p = static_cast<int32_t>(m_prompt.size());
        // Four openings of 3 tokens and a prompt of 300 with 100 reused make 12 + 200 = 212, which
        // fits a capacity of 512. The openings are padded to one length, so the first gives the
        // width.
        const int32_t q = n * w + std::max(p - reused, 0);
        if (q <= m_capacity) {
            if (single_batch(reused)) {
                return 0;
            }
            // The cache may hold part of the batch: start again from an empty
            // one, prompt token 0 on, so every sequence gets its whole prefix.
            llama_memory_clear(llama_get_memory(g_engine.main_ctx), false);
            g_engine.main_history.clear();
            if (stop_requested()) {
                return 1;
            }
            reused = 0;
        }
        // A total above the capacity comes here with the reused head kept, unlike a failed single
        // batch, which starts again at 0.
        return chunked(reused);
    }

private:
    // Puts the rest of the prompt and all openings in one decode. Prompt tokens ask for no logits,
    // because each channel samples after the last token of its own opening.
    bool single_batch(int32_t reused) {
        const int32_t n = static_cast<int32_t>(m_ch.size());
        const int32_t p = static_cast<int32_t>(m_prompt.size());
        llama_batch & b = m_set.batch;
        b.n_tokens      = 0;
        for (int32_t i = reused; i < p; ++i) {
            batch_add(b, m_prompt[static_cast<size_t>(i)], i, 0, n, false);
        }
        for (int32_t k = 0; k < n; ++k) {
            add_opening(k, static_cast<int32_t>(m_ch[static_cast<size_t>(k)].opening.size()));
        }
        // The test switch is used up first and, when set, skips the decode.
        if (g_fail_single_batch.exchange(false) || llama_decode(g_engine.main_ctx, b) != 0) {
            return false;
        }
        for (int32_t k = 0; k < n; ++k) {
            sample_first(k);
        }
        return true;
    }

    // Decodes the prompt in slices of the capacity, then the openings, with as many whole channels
    // per batch as fit. A stop can end it between slices. A result of 1 from llama_decode becomes
    // -11 in the prompt part and -21 in the opening part.
    int32_t chunked(int32_t from) {
        const int32_t n = static_cast<int32_t>(m_ch.size());
        const int32_t p = static_cast<int32_t>(m_prompt.size());
        llama_batch & b = m_set.batch;
        for (int32_t at = from; at < p; at += m_capacity) {
            if (stop_requested()) {
                return 1;
            }
            b.n_tokens = 0;
            for (int32_t i = at; i < std::min(p, at + m_capacity); ++i) {
                batch_add(b, m_prompt[static_cast<size_t>(i)], i, 0, n, false);
            }
            const int32_t r = llama_decode(g_engine.main_ctx, b);
            if (r != 0) {
                return stop_requested() ? 1 : -r - 10;
            }
        }
        int32_t k = 0;
        while (k < n) {
            b.n_tokens     = 0;
            const int32_t first = k;
            while (k < n) {
                const int32_t len = std::min(static_cast<int32_t>(m_ch[static_cast<size_t>(k)].opening.size()),
                                             m_capacity);
                // k > first lets a channel into an empty batch in any case, so each round moves k
                // on.
                if (k > first && b.n_tokens + len > m_capacity) {
                    break;
                }
                add_opening(k, len);
                ++k;
            }
            const int32_t r = llama_decode(g_engine.main_ctx, b);
            if (r != 0) {
                return stop_requested() ? 1 : -r - 20;
            }
            // Sampled before the next batch is decoded, which replaces the logits that the slots
            // point to.
            for (int32_t j = first; j < k; ++j) {
                sample_first(j);
            }
        }
        return 0;
    }

    // Every channel starts at position p, right after the prompt, in its own sequence. Only the
    // last token added asks for logits; slot remembers its index, and pos is where the first
    // sampled token will go.
    void add_opening(int32_t k, int32_t len) {
        channel_state & c = m_ch[static_cast<size_t>(k)];
        const int32_t   p = static_cast<int32_t>(m_prompt.size());
        for (int32_t i = 0; i < len; ++i) {
            batch_add(m_set.batch, c.opening[static_cast<size_t>(i)], p + i, k, 1, i == len - 1);
        }
        c.slot = m_set.batch.n_tokens - 1;
        c.pos  = p + static_cast<int32_t>(c.opening.size());
    }

    // The token waits in next until generate takes it into the text.
    void sample_first(int32_t k) {
        channel_state & c = m_ch[static_cast<size_t>(k)];
        c.next = llama_sampler_sample(m_set.samplers[static_cast<size_t>(k)], g_engine.main_ctx, c.slot);
    }

    branch_set &                     m_set;
    std::vector<channel_state> &     m_ch;
    const std::vector<llama_token> & m_prompt;
    int32_t                          m_capacity;
};

struct generation_result {
    int32_t error  = 0;
    int32_t passes = 0;
    int32_t tokens = 0;
};

// Each round first takes every open channel's next token into its text, then decodes those tokens
// to sample new ones. The tokens sampled by the prefill are therefore taken before any pass: with
// limit 13 there are at most 12 passes and 13 tokens per channel.
generation_result generate(branch_set & set, std::vector<channel_state> & ch, const llama_vocab * vocab,
                           int32_t limit) {
    const int32_t     n     = static_cast<int32_t>(ch.size());
    const llama_token blank = burst_blank_token(vocab);
    generation_result g;
    while (!stop_requested()) {
        for (auto & c : ch) {
            if (c.text.done) {
                continue;
            }
            const llama_token t = c.next;
            if (t < 0) {
                c.text.done = true;
                continue;
            }
            if (llama_vocab_is_eog(vocab, t) || (g_engine.harmony && is_harmony_end(vocab, t))) {
                // On feed_blank the end token is dropped and the blank is decoded in its place, so
                // the channel can carry on.
                if (channel_take_end(c.text) == channel_take::feed_blank) {
                    ++g.tokens;
                    c.next      = blank;
                    c.text.done = blank < 0;  // nothing to feed on this vocabulary
                }
            } else {
                // The result is not needed, since the done flag in the text says the same.
                channel_take_piece(c.text, render_piece(vocab, t));
                ++g.tokens;
            }
        }
        const int32_t done = static_cast<int32_t>(std::count_if(ch.begin(), ch.end(),
                                                                [](const channel_state & c) { return c.text.done; }));
        // Checked before decoding, as tokens sampled after the last round would not be used. From
        // pass 10 on, three quarters of the channels are enough: three of four, but both of two.
        if (done == n || g.passes + 1 >= limit || stop_requested() || (g.passes >= k_late_pass && 4 * done >= 3 * n)) {
            break;
        }
        bool decoded = false;
        for (const auto & group : pass_groups(n, g_engine.experts_per_token, g.passes)) {
            if (stop_requested()) {
                break;
            }
            llama_batch & b = set.batch;
            b.n_tokens      = 0;
            for (int32_t k : group) {
                channel_state & c = ch[static_cast<size_t>(k)];
                if (c.text.done) {
                    continue;
                }
                // Finished channels are left out, so the slot is an index into this group's batch
                // and not the channel number.
                batch_add(b, c.next, c.pos++, k, 1, true);
                c.slot = b.n_tokens - 1;
            }
            if (b.n_tokens == 0) {
                continue;
            }
            const int32_t r = llama_decode(g_engine.main_ctx, b);
            if (r != 0) {
                // An aborted decode (r = 2) gives -32, which branch_turn turns into 0.
                g.error = -30 - r;
                break;
            }
            decoded = true;
            // Sampling has to finish before the next group's decode replaces the logits.
            for (int32_t k : group) {
                channel_state & c = ch[static_cast<size_t>(k)];
                if (!c.text.done) {
                    c.next = llama_sampler_sample(set.samplers[static_cast<size_t>(k)], g_engine.main_ctx, c.slot);
                }
            }
        }
        // decoded stays false when a stop came before the first group; the pass is then not
        // counted.
        if (g.error != 0 || !decoded) {
            break;
        }
        ++g.passes;
        g_engine.live_passes.store(g.passes, std::memory_order_relaxed);
        g_engine.live_tokens.store(g.tokens, std::memory_order_relaxed);
    }
    return g;
}

}  // namespace

void branch_turn_fail_next_single_batch() {
    g_fail_single_batch.store(true);
}

int32_t branch_turn(const branch_request & rq, const branch_output & o) {
    *o.out_len = 0;
    // Cleared before the first check, so that an early return leaves an empty answer and zero
    // figures.
    std::fill(o.stats_a, o.stats_a + 8, 0.0);
    std::fill(o.stats_b, o.stats_b + k_burst_stats_len, 0.0);
    free_main_sampler();
    if (!is_valid_utf8(rq.roles) || !is_valid_utf8(rq.contents) || (rq.cue != nullptr && !is_valid_utf8(rq.cue))) {
        return -1;
    }
    std::vector<chat_message> chat = chat_of(rq);
    if (chat.empty()) {
        return -2;
    }
    chat = compact_chat(chat);

    ch1_result analysis     = ch1_route_prompt(question_of(chat));
    // Kept in the engine state, from which the answer guard's inputs are taken after the merge.
    g_engine.negation       = analysis.negation;
    g_engine.negation_words = analysis.negation_words;
    g_engine.exact          = analysis.exact;
    g_engine.exact_value    = analysis.exact_value;
    g_engine.explanation    = analysis.explanation;
    // A lower mode is raised before hemisphere_roles reads the analysis.
    if (analysis.channel_mode < CH1_CHANNEL_MODE_TWO) {
        analysis.channel_mode  = CH1_CHANNEL_MODE_TWO;
        analysis.channel_count = 2;
    }
    std::vector<channel_role> roles = hemisphere_roles(analysis);
    roles.resize(std::min(roles.size(), static_cast<size_t>(k_max_channels)));
    const int32_t n = static_cast<int32_t>(roles.size());

    const llama_vocab * vocab = llama_model_get_vocab(g_engine.main_model);
    const std::string   text =
        g_engine.harmony ? branch_harmony_prompt(chat, analysis)
                         : branch_templated_prompt(chat, branch_instruction(rq.cue), analysis,
                                                   model_thinks(g_engine.main_model), g_engine.main_model,
                                                   chat_template_apply);
    std::vector<llama_token> prompt;
    if (const int32_t r = tokenize_text(vocab, text, true, prompt); r != 0) {
        return r == -1 ? -4 : -5;
    }

    // Each sequence needs a token of its own to sample after, so a role without an opening gets
    // the fallback. Only the model sees it: the text of such a channel starts empty.
    std::vector<std::string> phrases;
    for (const auto & role : roles) {
        phrases.emplace_back((role.opening != nullptr && role.opening[0] != '\0') ? role.opening : k_fallback_opening);
    }
    std::vector<std::vector<llama_token>> openings;
    if (!padded_prefixes(vocab, phrases, openings)) {
        return -7;
    }
    std::vector<channel_state> ch(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        ch[static_cast<size_t>(k)].role    = roles[static_cast<size_t>(k)];
        ch[static_cast<size_t>(k)].opening = openings[static_cast<size_t>(k)];
    }
    const int32_t width = static_cast<int32_t>(openings[0].size());

    const int32_t limit  = channel_token_limit(rq.max_tokens, n);
    const int32_t n_ctx  = static_cast<int32_t>(llama_n_ctx(g_engine.main_ctx));
    // Trimmed only now, because the width of the openings is part of the budget.
    prompt               = fit_prompt(prompt, branch_prompt_budget(n_ctx, limit, n, width));
    const int32_t p      = static_cast<int32_t>(prompt.size());

    llama_memory_t mem = llama_get_memory(g_engine.main_ctx);
    // Only sequence 0 is kept for reuse; the other channels get their prompt from it or from the
    // prefill.
    for (llama_seq_id s = 1; s <= 7; ++s) {
        llama_memory_seq_rm(mem, s, -1, -1);
    }
    int32_t reused = shared_prefix_length(prompt, g_engine.main_history);
    // With 500 tokens in the history and 320 in common, positions from 320 on are removed. If the
    // cache refuses a partial removal it is emptied, and the whole prompt is decoded again.
    if (reused < static_cast<int32_t>(g_engine.main_history.size())) {
        if (llama_memory_seq_rm(mem, 0, reused, -1)) {
            g_engine.main_history.resize(static_cast<size_t>(reused));
        } else {
            llama_memory_clear(mem, false);
            g_engine.main_history.clear();
            reused = 0;
        }
    }
    // Gives the other channels the reused head. This must come before the prefill, which decodes
    // only from position reused on.
    if (reused > 0) {
        for (llama_seq_id s = 1; s < n; ++s) {
            llama_memory_seq_cp(mem, 0, s, 0, reused);
        }
    }

    expert_stream_new_turn();
    const int32_t capacity = std::min(static_cast<int32_t>(llama_n_batch(g_engine.main_ctx)), k_max_batch);
    branch_set set;
    set.batch     = llama_batch_init(capacity, 0, k_batch_seq_ids);
    set.has_batch = true;
    // Covers every later way out of the function, exceptions included. The explicit
    // branch_set_release calls below come on top of it, so releasing the same set twice must stay
    // possible.
    struct release_on_exit {
        branch_set & s;
        ~release_on_exit() { branch_set_release(s); }
    } release{set};
    fit_compute_threads();
    begin_turn_counters(n);

    // One clock value seeds the whole turn, and channel_seed gives each channel a different number
    // from it. Samplers are added in channel order, because they are looked up by channel index.
    const uint32_t seed = static_cast<uint32_t>(platform_steady_ns());
    for (int32_t k = 0; k < n; ++k) {
        set.samplers.push_back(channel_sampling_chain(llama_vocab_n_tokens(vocab), rq.temperature,
                                                      roles[static_cast<size_t>(k)].temperature, channel_seed(seed, k)));
    }

    const int64_t prefill_start = platform_steady_ns();
    const int32_t pre           = branch_prefill(set, ch, prompt, capacity).run(reused);
    if (pre != 0) {
        branch_set_release(set);
        g_engine.phase.store(0, std::memory_order_relaxed);
        // A stop ends this turn only: it is used up here.
        return (take_stop_request() || pre == 1) ? 0 : pre;
    }
    const int64_t prefill_end = platform_steady_ns();
    // Counts the positions to decode, at least 1: 212 tokens in 500 ms give 424 per second in slot
    // 2.
    const double  q           = std::max(n * width + std::max(p - reused, 0), 1);
    expert_stream_stats es{};
    expert_stream_get_stats(&es);
    const double ms = static_cast<double>(prefill_end - prefill_start) / 1e6;
    o.stats_a[0] = q;
    o.stats_a[1] = ms;
    o.stats_a[2] = ms > 0.0 ? q * 1000.0 / ms : 0.0;
    o.stats_a[3] = static_cast<double>(es.bytes_read) * k_mib;
    o.stats_a[4] = es.avg_mib_s;
    o.stats_a[5] = es.reserved;
    o.stats_a[6] = es.working_set_mib;
    o.stats_a[7] = static_cast<double>(es.experts_read);

    expert_stream_new_turn();
    g_engine.phase.store(2, std::memory_order_relaxed);
    const int64_t gen_start = platform_steady_ns();
    // The text starts with the opening the model was already given, so the byte limits of the
    // channel rules count it too.
    for (auto & c : ch) {
        c.text.text = c.role.opening != nullptr ? c.role.opening : "";
    }
    const generation_result g = generate(set, ch, vocab, limit);

    branch_set_release(set);
    g_engine.phase.store(0, std::memory_order_relaxed);
    // Sequence 0 holds the prompt; the next turn may reuse its head.
    g_engine.main_history = prompt;
    // The history now lists the prompt alone, although channel 0 also wrote its opening and its
    // tokens into sequence 0.
    trim_main_kv();

    const bool    stopped = take_stop_request();
    // 2 is llama_decode's code for an abort, so -32 stands for a stop and not for a failure. The
    // text so far is returned either way.
    const int32_t result  = (stopped || g.error == -32 || g.error == -22 || g.error == -12) ? 0 : g.error;
    // When the prefill's own samples were enough, tokens exist without a pass; one pass is
    // reported then.
    const int32_t passes  = (g.passes == 0 && g.tokens > 0) ? 1 : g.passes;

    std::vector<std::string> texts;
    for (const auto & c : ch) {
        texts.push_back(c.text.text);
    }
    std::string merged = channel_merge(roles, texts, analysis, g.tokens, passes);
    const answer_guard_inputs guard_in{g_engine.exact, g_engine.exact_value, g_engine.negation,
                                       g_engine.negation_words};
    // Done before the copy, so the caller receives the text as it stands after the check.
    const double guard = answer_guard_check(merged, guard_in);
    if (!merged.empty()) {
        // A longer text is cut to out_cap bytes. No terminating zero is written, so out_len is
        // what tells the length.
        const size_t len = std::min(merged.size(), static_cast<size_t>(o.out_cap));
        std::memcpy(o.out, merged.data(), len);
        *o.out_len = static_cast<int32_t>(len);
    }

    // Measured here, so the merge and the guard count towards the generation time.
    const double seconds = static_cast<double>(platform_steady_ns() - gen_start) * 1e-9;
    expert_stream_get_stats(&es);
    g_engine.cached_stream_reserved = es.reserved;
    g_engine.cached_working_set_mib = es.working_set_mib;
    double * b = o.stats_b;
    b[0]  = g.tokens;
    b[1]  = (seconds > 1e-6 && g.tokens > 0) ? g.tokens / seconds : 0.0;
    b[2]  = static_cast<double>(es.bytes_read) * k_mib;
    b[3]  = es.avg_mib_s;
    b[4]  = es.last_mib_s;
    b[5]  = es.reserved;
    b[6]  = es.working_set_mib;
    b[7]  = static_cast<double>(es.experts_read);
    b[8]  = es.pct_served;
    // A slab of 100.7 MiB and 4 channels give 100 * 16 + 4 = 1604.
    b[9]  = pack_slab_and_channels(es.slab_mib, n);
    b[10] = guard;
    b[11] = passes;
    return result;
}
