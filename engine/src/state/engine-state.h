// The engine's process-wide state: models, contexts, turn state, the last
// analysis, live counters and stored settings.
//
// Everything here is touched only under engine_mutex, except the atomics:
// the stop flag, the live counters, the stored settings and vortex_stats are
// read (and the settings written) by exports that take no lock.
#pragma once

#include <llama.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct engine_state {
    // Models and contexts
    llama_model *   main_model   = nullptr;
    llama_context * main_ctx     = nullptr;
    llama_sampler * main_sampler = nullptr;
    llama_model *   sec_model    = nullptr;
    llama_context * sec_ctx      = nullptr;
    std::string     sec_path;
    // The compute threads each context was created with (what its load
    // resolved); fewer of them may work in a turn (threads/compute-threads.h).
    int32_t main_threads = 0;
    int32_t sec_threads  = 0;
    // Tokens held in KV sequence 0 of each context, in order.
    std::vector<llama_token> main_history;
    std::vector<llama_token> sec_history;

    // Turn state
    int32_t     pending_token   = -1;   // sampled but not yet emitted; -1: the turn is over
    int32_t     new_token_limit = 320;
    int32_t     position        = 0;    // KV position of the next token of sequence 0
    int32_t     generated       = 0;
    int64_t     decode_start_ns = 0;
    std::string answer;
    std::string pending_prefix;
    std::string think_buffer;
    std::string formula_scratch;
    bool        harmony           = false;
    bool        think_open        = false;
    bool        exact_math_turn   = false;
    bool        formula_note_flag = false;
    int32_t     harmony_channel   = 0;  // 0 none yet, 1 analysis, 2 final
    int32_t     analysis_tokens   = 0;
    int32_t     think_budget      = 0;
    int32_t     think_tokens      = 0;
    // Streaming delivery: bytes of the answer text already handed to the
    // caller, whether the turn's end was seen (the answer guard runs once),
    // and the result to report once the rest of the text is out.
    size_t      answer_sent     = 0;
    bool        answer_closed   = false;
    int32_t     step_end_result = 0;

    // Last analysis
    bool        negation = false;
    std::string negation_words;
    bool        exact       = false;
    double      exact_value = 0.0;
    std::string explanation;

    // Live counters (cv_g72_16 reads them without the mutex)
    std::atomic<int32_t> phase{0};  // 0 idle, 1 prefill, 2 decode
    std::atomic<int32_t> live_tokens{0};
    std::atomic<int32_t> live_passes{0};
    std::atomic<int32_t> live_branches{0};
    std::atomic<int64_t> turn_start_ns{0};

    // Settings stored for later calls
    std::atomic<int32_t> slab_budget_mib{0};
    std::atomic<int32_t> gpu_layers{-1};
    std::atomic<int32_t> elastic_tier{1};
    std::atomic<int32_t> elastic_width{64};
    // Main models from this many parameters draft with the secondary model in
    // the speculative burst; tests lower it so that tiny models draft too.
    std::atomic<uint64_t> draft_min_params{2000000000ULL};
    int32_t experts_per_token      = 4;
    double  cached_stream_reserved = 0.0;
    double  cached_working_set_mib = 0.0;

    std::array<std::atomic<double>, 15> vortex_stats{};
};

extern engine_state      g_engine;
extern std::atomic<bool> g_stop_flag;
// True from the start of an export that begins a turn until that turn ends
// (a streamed turn runs until its last step). A stop counts only then.
extern std::atomic<bool> g_turn_running;

inline bool stop_requested() { return g_stop_flag.load(std::memory_order_relaxed); }
// For the call that ends a turn because of a stop: the request is used up, so
// that it does not also stop the next turn. True when one was pending.
inline bool take_stop_request() { return g_stop_flag.exchange(false, std::memory_order_relaxed); }
// Called under the engine mutex by the exports that begin and end turns. Both
// drop any stop: one raised while no turn ran, or one that lost a race with
// the end of the turn it was meant for, never reaches a later turn.
inline void turn_begin() {
    g_stop_flag.store(false, std::memory_order_relaxed);
    g_turn_running.store(true, std::memory_order_relaxed);
}
inline void turn_end() {
    g_turn_running.store(false, std::memory_order_relaxed);
    g_stop_flag.store(false, std::memory_order_relaxed);
}
// For exports that begin and end a turn in one call.
struct turn_scope {
    turn_scope() { turn_begin(); }
    ~turn_scope() { turn_end(); }
    turn_scope(const turn_scope &)             = delete;
    turn_scope & operator=(const turn_scope &) = delete;
};

// One-time back-end start and log sink; the load exports call it under the mutex.
void engine_init_once();
// Forwards only error-level library messages to standard error.
void engine_log_callback(enum ggml_log_level level, const char * text, void * user_data);
// While one lives, the library's errors on this thread are expected (a decode
// cut off on purpose) and not forwarded.
struct library_errors_expected {
    library_errors_expected();
    ~library_errors_expected();
    library_errors_expected(const library_errors_expected &)             = delete;
    library_errors_expected & operator=(const library_errors_expected &) = delete;
};
// The abort poll of every context the engine creates.
bool abort_flag_callback(void * user_data);
double process_working_set_mib();

// Decodes count tokens into sequence 0 of ctx from position start, in chunks,
// with logits for the very last token only. 0, -2 stopped, or -(r)-10.
int32_t decode_tokens(llama_context * ctx, const llama_token * tokens, int32_t count, int32_t start);
// Tokenises text (special tokens parsed, none added), decodes it at the main
// position and appends it to the main history. False leaves both unchanged.
bool feed_text(const llama_vocab * vocab, const std::string & text);

void begin_turn_counters(int32_t branches);

// The per-call resources of a multi-sequence turn: one token batch and a
// sampler chain per branch.
struct branch_set {
    llama_batch                 batch{};
    bool                        has_batch = false;
    std::vector<llama_sampler *> samplers;
};
// Frees the batch, then every branch's chain, and clears the slots; calling
// it again does nothing.
void branch_set_release(branch_set & set);
void free_main_sampler();
// Frees sampler, context and model, closes the expert stream and resets the
// turn; the answer text is kept.
void engine_free_main();
void engine_free_secondary();
