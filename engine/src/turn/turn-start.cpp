/*
 * Takes a request from raw strings to the first sampled token, working on the shared g_engine
 * state. The text is checked, split, filtered and compacted, then planned, tokenised and cut to
 * the budget. After that the cached prefix is matched, the remaining tokens are decoded and one
 * token is sampled. Throughout, main_history has to list the tokens held in sequence 0 of the main
 * context, because the next turn's prefix reuse relies on it.
 */
#include "turn/turn-start.h"

#include "platform/platform.h"
#include "prompt/chat-template.h"
#include "prompt/harmony.h"
#include "prompt/prompt-guard.h"
#include "prompt/text-ops.h"
#include "state/engine-state.h"
#include "stream/expert-stream.h"
#include "threads/compute-threads.h"
#include "turn/chat-compaction.h"
#include "turn/sampler-chain.h"
#include "turn/text-checks.h"
#include "turn/token-budget.h"
#include "turn/turn-prompt.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double k_mib = 1.0 / (1024.0 * 1024.0);
constexpr float  k_main_repeat_penalty = 1.08f;

// Clears cache and history together: a history left behind would make the next turn skip tokens
// the cache no longer holds.
void forget_main_cache() {
    llama_memory_clear(llama_get_memory(g_engine.main_ctx), false);
    g_engine.main_history.clear();
}

// Has to run before the plan's fields are copied into g_engine, as it would wipe them.
void reset_turn_fields() {
    g_engine.pending_prefix.clear();
    g_engine.think_buffer.clear();
    g_engine.formula_scratch.clear();
    g_engine.harmony_channel   = 0;
    g_engine.analysis_tokens   = 0;
    g_engine.think_budget      = 0;
    g_engine.think_tokens      = 0;
    g_engine.think_open        = false;
    g_engine.exact_math_turn   = false;
    g_engine.formula_note_flag = false;
}

void clear_last_analysis() {
    g_engine.negation    = false;
    g_engine.exact       = false;
    g_engine.exact_value = 0.0;
    g_engine.negation_words.clear();
    g_engine.explanation.clear();
}

// Searches the model's raw template text, not a rendered prompt; a model without a template counts
// as not thinking.
bool model_thinks(const llama_model * model) {
    const char * tmpl = llama_model_chat_template(model, nullptr);
    return tmpl != nullptr && std::strstr(tmpl, "<think>") != nullptr;
}

// -3 when the prompt gives no tokens, -4 when filling the buffer fails.
int32_t tokenize_prompt(const llama_vocab * vocab, const std::string & prompt, std::vector<llama_token> & out) {
    const int32_t len = static_cast<int32_t>(prompt.size());
    // Without a buffer llama_tokenize returns the needed count as a negative number, so -120
    // becomes 120 here. The last argument lets role markers in the prompt become special tokens.
    const int32_t n   = -llama_tokenize(vocab, prompt.data(), len, nullptr, 0, true, true);
    if (n <= 0) {
        return -3;
    }
    out.assign(static_cast<size_t>(n), 0);
    if (llama_tokenize(vocab, prompt.data(), len, out.data(), n, true, true) <= 0) {
        out.clear();
        return -4;
    }
    return 0;
}

llama_sampler * build_sampler_chain(const llama_vocab * vocab, float temperature) {
    if (temperature <= 0.01f) {
        llama_sampler * chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
        return chain;
    }
    // Seeding from the clock lets the same prompt give a different answer on another turn.
    return sampling_chain(llama_vocab_n_tokens(vocab), k_main_repeat_penalty, temperature,
                          static_cast<uint32_t>(platform_steady_ns()));
}

}  // namespace

// The order matters: failures up to tokenisation leave the cache and history as they were, except
// a refusal, which clears both. From the prefix match on, the two are changed together.
int32_t turn_start(const turn_request & rq, double * stats) {
    if (g_engine.main_model == nullptr || g_engine.main_ctx == nullptr || rq.roles == nullptr ||
        rq.contents == nullptr || stats == nullptr || rq.n_msgs <= 0) {
        return -1;
    }
    // Zeroed early, so a start that fails later still hands back defined figures.
    std::fill(stats, stats + 8, 0.0);
    free_main_sampler();
    // The previous turn's step state goes before the remaining checks, so a failed start leaves no
    // old token pending.
    g_engine.pending_token   = -1;
    g_engine.answer_sent     = 0;
    g_engine.answer_closed   = false;
    g_engine.step_end_result = 0;
    // Everything past this point assumes well-formed text.
    if (!is_valid_utf8(rq.roles) || !is_valid_utf8(rq.contents) || (rq.cue != nullptr && !is_valid_utf8(rq.cue))) {
        return -1;
    }

    const std::vector<std::string> roles    = split_fields(rq.roles);
    const std::vector<std::string> contents = split_fields(rq.contents);
    // The smallest count wins: n_msgs 5 with 3 roles and 4 contents gives 3 messages.
    const size_t count = std::min({static_cast<size_t>(rq.n_msgs), roles.size(), contents.size()});
    if (count == 0) {
        return -2;
    }
    std::vector<chat_message> chat;
    for (size_t i = 0; i < count; ++i) {
        chat.push_back({roles[i], contents[i]});
    }

    std::string guarded;
    // Searches backwards for the newest user message, before compaction changes the chat. The
    // decrement sits in the condition because i is unsigned.
    for (size_t i = count; i-- > 0;) {
        if (chat[i].role == "user") {
            guarded = chat[i].content;
            break;
        }
    }
    if (safety_phrase_filter(guarded.c_str()) == 17) {
        forget_main_cache();
        return -17;
    }

    chat = compact_chat(chat);
    const turn_cue cue = read_turn_cue(rq.cue);
    reset_turn_fields();

    const llama_vocab * vocab = llama_model_get_vocab(g_engine.main_model);
    const turn_plan plan =
        g_engine.harmony ? plan_harmony_turn(chat, cue, rq.mode, rq.max_tokens)
                         : plan_templated_turn(chat, cue, rq.mode, rq.max_tokens, g_engine.main_model,
                                               model_thinks(g_engine.main_model), chat_template_apply);
    g_engine.harmony_channel = plan.harmony_channel;
    g_engine.think_budget    = plan.think_budget;
    g_engine.think_open      = plan.think_open;
    g_engine.exact_math_turn = plan.exact_math_turn;
    g_engine.pending_prefix  = plan.pending_prefix;

    std::vector<llama_token> prompt;
    const int32_t tok = tokenize_prompt(vocab, plan.prompt, prompt);
    if (tok != 0) {
        return tok;
    }

    const int32_t n_ctx = static_cast<int32_t>(llama_n_ctx(g_engine.main_ctx));
    const token_budget budget = turn_token_budget(plan.max_tokens, n_ctx);
    g_engine.new_token_limit  = budget.new_token_limit;
    prompt = fit_prompt(prompt, budget.prompt_budget);

    llama_memory_t mem = llama_get_memory(g_engine.main_ctx);
    // Empties sequences 1 to 7 over their whole range; sequence 0, which holds the main history,
    // is handled below.
    for (llama_seq_id seq = 1; seq <= 7; ++seq) {
        llama_memory_seq_rm(mem, seq, -1, -1);
    }
    // With 250 shared tokens and a prompt of 420, cells from 250 on are dropped and 170 tokens are
    // decoded from position 250. With 15 shared tokens the whole prompt is decoded again.
    int32_t from = shared_prefix_length(prompt, g_engine.main_history);
    // A memory that cannot drop a tail keeps its cells: start afresh rather
    // than decode on top of them.
    if (from < k_min_reused_prefix || !llama_memory_seq_rm(mem, 0, from, -1)) {
        forget_main_cache();
        from = 0;
    } else {
        g_engine.main_history.resize(static_cast<size_t>(from));
    }

    expert_stream_new_turn();
    retime_stale_compute_threads();
    fit_compute_threads();
    begin_turn_counters(1);
    const int64_t prefill_start = platform_steady_ns();
    const int32_t n_prompt      = static_cast<int32_t>(prompt.size());
    // At least one token is left to decode, because the shared prefix stops short of the last
    // prompt token; the sampling below needs its logits.
    const int32_t r = decode_tokens(g_engine.main_ctx, prompt.data() + from, n_prompt - from, from);
    if (r != 0) {
        // A failed decode may have filled part of the cells, so neither they nor the history can
        // be kept.
        forget_main_cache();
        g_engine.phase.store(0, std::memory_order_relaxed);
        // A stop ends this turn only: it is used up here.
        return take_stop_request() ? -2 : r;
    }
    const int64_t prefill_end = platform_steady_ns();
    g_engine.phase.store(2, std::memory_order_relaxed);
    // Set only after the decode succeeded, and from the fitted prompt, so that it matches the
    // cells.
    g_engine.main_history = prompt;

    g_engine.main_sampler  = build_sampler_chain(vocab, rq.temperature);
    // Index -1 takes the logits of the last decoded token. The pick itself is not decoded yet, so
    // position stays at n_prompt and main_history does not include it.
    g_engine.pending_token = llama_sampler_sample(g_engine.main_sampler, g_engine.main_ctx, -1);
    g_engine.generated     = 0;
    g_engine.position      = n_prompt;
    g_engine.decode_start_ns = platform_steady_ns();

    expert_stream_stats es{};
    // Read between the two expert_stream_new_turn calls, with the prefill already done.
    expert_stream_get_stats(&es);
    g_engine.cached_stream_reserved = es.reserved;
    g_engine.cached_working_set_mib = es.working_set_mib;
    g_engine.answer.clear();
    // A turn with cue text keeps the analysis results; without it they would belong to an earlier
    // turn.
    if (cue.text.empty()) {
        clear_last_analysis();
    }
    expert_stream_new_turn();

    const double ms = static_cast<double>(prefill_end - prefill_start) / 1e6;
    stats[0] = n_prompt;
    stats[1] = ms;
    // The rate counts only decoded tokens, while stats[0] counts the whole fitted prompt: 170
    // tokens in 500 ms give 340 per second.
    stats[2] = ms > 0.0 ? (n_prompt - from) * 1000.0 / ms : 0.0;
    stats[3] = static_cast<double>(es.bytes_read) * k_mib;
    stats[4] = es.avg_mib_s;
    stats[5] = es.reserved;
    stats[6] = es.working_set_mib;
    stats[7] = static_cast<double>(es.experts_read);
    return 0;
}
