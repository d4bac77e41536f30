#include "threads/compute-threads.h"

#include "platform/platform.h"
#include "state/engine-state.h"
#include "threads/count-judge.h"
#include "threads/thread-tuning.h"
#include "threads/timed-decode.h"

#include <ggml.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int                       kLoadReadings = 3;
constexpr std::chrono::microseconds kReadingGap{100};

// A timing batch: long enough that each thread's share of a node outweighs
// the hand-over after it, as in a prompt's prefill, short enough that timing
// a few counts of a large model stays brief. The batch grows from the least
// towards the most while one timing stays within kBatchTimingS.
constexpr int32_t kTimingBatch        = 16;
constexpr int32_t kTimingBatchMost    = 64;
constexpr double  kBatchTimingS       = 0.08;
// Timings per count, batches and single tokens alike: of the first count
// alone, else pairs with the best.
constexpr int     kTimingsPerCount    = 3;
// Single tokens are timed as a run of tokens one after another at the same
// count, as a reply decodes them, after one untimed token at that count: the
// first token after a change of count pays for waking the threads, which a
// reply's later tokens do not. The run grows from the least towards the most
// tokens while one run stays within kTokenRunS.
constexpr int32_t kTokenRunLeast      = 1;
constexpr int32_t kTokenRunMost       = 8;
constexpr double  kTokenRunS          = 0.03;
// Positions a timing needs after its batch: the untimed token, the longest
// run, and one to spare.
constexpr int32_t kRoomAfterBatch     = 2 + kTokenRunMost;
// A timing with nothing to compare with yet is cut off after this long: a
// count that collapses on a full machine would otherwise cost seconds.
constexpr double  kFirstBatchLimitS   = 1.0;
constexpr double  kFirstTokenLimitS   = 0.5;
// The climb starts no higher than this: a few threads never collapse the way
// many do on a full machine, and each count above is then cut off as soon as
// it is slower than the best below it.
constexpr int32_t kHighestStart       = 2;
// What timing each kind (batches, single tokens) may cost at most: a large
// model's load should not wait for every count, and the climb keeps the best
// it reached.
constexpr double  kTimingBudgetS      = 1.0;

// Prompt batches of at least this many tokens are judged on themselves, one
// judge for each doubling of their size (128-255, 256-511, 512 and more):
// smaller ones are what the load's timing measured.
constexpr int32_t kJudgedBatchLeast = 128;
constexpr size_t  kJudgedBatchSizes = 3;

size_t judged_batch_size(int32_t tokens) {
    const auto doublings = static_cast<size_t>(std::bit_width(static_cast<uint32_t>(tokens)) -
                                               std::bit_width(static_cast<uint32_t>(kJudgedBatchLeast)));
    return std::min(doublings, kJudgedBatchSizes - 1);
}

struct context_timing {
    const llama_context * ctx       = nullptr;  // the context the counts were timed on
    timed_threads         counts;  // what the context keeps between decodes
    double                batch_seconds_per_token = -1;
    speed_watch           decode_watch;
    bool                  stale = false;
    // The turn's own decodes judge the counts further: single tokens the
    // decode count, large prompt batches a count of their own size's.
    count_judge                                tokens;
    std::array<count_judge, kJudgedBatchSizes> batches;
    int32_t                                    highest = 1;  // processors free at the turn's start
};

context_timing g_main_timing;
context_timing g_sec_timing;

// The timing of a live context; a slot whose context was freed (and whose
// address may have been reused) never matches.
context_timing * timing_of(const llama_context * ctx) {
    if (ctx == nullptr) {
        return nullptr;
    }
    if (ctx == g_engine.main_ctx && g_main_timing.ctx == ctx) {
        return &g_main_timing;
    }
    if (ctx == g_engine.sec_ctx && g_sec_timing.ctx == ctx) {
        return &g_sec_timing;
    }
    return nullptr;
}

int32_t timing_ceiling(int32_t context_threads, const llama_model * model) {
    return std::max(std::min({context_threads, threads_for_model(llama_model_size(model)), platform_hardware_threads()}),
                    1);
}

compute_threads_clock g_clock{timed_decode};

struct timed_decoder {
    llama_context *          ctx;
    llama_memory_t           mem;
    llama_pos                start;  // the first free position of sequence 0
    std::vector<llama_token> tokens;
    int32_t                  batch_tokens = kTimingBatch;  // of a timed batch
    int32_t                  run_tokens   = kTokenRunLeast;  // of a timed run of single tokens
    int64_t                  budget_end_ns = 0;            // no count is timed after this

    bool over_budget() const { return platform_steady_ns() > budget_end_ns; }
    void start_budget() { budget_end_ns = platform_steady_ns() + static_cast<int64_t>(kTimingBudgetS * 1e9); }

    // Seconds for decoding count tokens from position at; -1 when the decode
    // failed or ran past limit_s.
    double decode_at(llama_pos at, int32_t count, double limit_s) {
        llama_memory_seq_rm(mem, 0, at, -1);
        llama_batch batch = llama_batch_init(count, 0, 1);
        batch.n_tokens    = count;
        for (int32_t i = 0; i < count; ++i) {
            batch.token[i]     = tokens[static_cast<size_t>(at - start + i) % tokens.size()];
            batch.pos[i]       = at + i;
            batch.n_seq_id[i]  = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i]    = i == count - 1 ? 1 : 0;
        }
        const double s = g_clock.decode(ctx, batch, limit_s);
        llama_batch_free(batch);
        return s;
    }

    // One timing of a kind at n threads: a batch at the start, or a run of
    // single tokens after the batch; seconds per token, -1 when failed or
    // cut off after limit_s per token.
    double time_once(bool batches, int32_t n, double limit_s) {
        if (batches) {
            llama_set_n_threads(ctx, std::max(llama_n_threads(ctx), 1), n);
            const double s = decode_at(start, batch_tokens, limit_s * batch_tokens);
            return s < 0 ? -1 : s / batch_tokens;
        }
        llama_set_n_threads(ctx, n, std::max(llama_n_threads_batch(ctx), 1));
        const llama_pos first = start + batch_tokens;
        // A stall of the untimed token alone is no collapse: it may take as
        // long as the whole run is allowed. A token so slow that the run is
        // one token long outweighs waking the threads, and goes untimed.
        if (run_tokens > 1 && decode_at(first, 1, limit_s * run_tokens) < 0) {
            return -1;
        }
        // The middle token of the run: a token now and then stalls for many
        // times the others (the host ran something else on a processor), and
        // one such stall would decide between two counts close to each other.
        std::vector<double> run;
        double              spent = 0;
        for (int32_t i = 1; i <= run_tokens; ++i) {
            const double s = decode_at(first + i, 1, limit_s * run_tokens - spent);
            if (s < 0) {
                return -1;
            }
            spent += s;
            run.push_back(s);
        }
        return middle_timing(run);
    }

    // Seconds per token of a kind at n threads, as they compare with the best
    // count so far: the two are timed in turns, so that whatever else the
    // machine does meanwhile falls on both, and n's time is given on the
    // scale of the best one's own timing. The first count is timed alone.
    double time_kind(bool batches, int32_t n, int32_t best_n, double best) {
        if (over_budget()) {
            return -1;
        }
        if (best < 0) {
            std::vector<double> timings;
            for (int i = 0; i < kTimingsPerCount; ++i) {
                const double t = time_once(batches, n, batches ? kFirstBatchLimitS / batch_tokens : kFirstTokenLimitS);
                if (t < 0) {
                    return -1;
                }
                timings.push_back(t);
            }
            return middle_timing(timings);
        }
        std::vector<double> ours, theirs;
        for (int i = 0; i < kTimingsPerCount; ++i) {
            const double b = time_once(batches, best_n, best * kCollapsed * kCollapsed);
            const double t = b < 0 ? -1 : time_once(batches, n, b * kCollapsed);
            if (t < 0) {
                return -1;
            }
            theirs.push_back(b);
            ours.push_back(t);
        }
        const double ratio = paired_ratio(ours, theirs);
        return ratio > 0 ? best * ratio : -1;
    }
};

// Times the counts of ctx from the first free position of its sequence 0 and
// drops what the timing decoded. False when there is no room or the memory
// cannot give the positions back.
bool time_counts(context_timing & t, llama_context * ctx, const llama_model * model, int32_t context_threads) {
    const int32_t cap = timing_ceiling(context_threads, model);
    if (cap <= 1) {
        return false;
    }
    llama_memory_t  mem   = llama_get_memory(ctx);
    const llama_pos start = llama_memory_seq_pos_max(mem, 0) + 1;
    // A recurrent memory drops only whole sequences.
    if (start > 0 && (llama_model_is_recurrent(model) || llama_model_is_hybrid(model))) {
        return false;
    }
    const int32_t most = std::min({kTimingBatchMost, static_cast<int32_t>(llama_n_batch(ctx)),
                                   static_cast<int32_t>(llama_n_ctx(ctx)) - start - kRoomAfterBatch});
    if (most < kTimingBatch) {
        return false;
    }
    const int32_t n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
    if (n_vocab <= 0) {
        return false;
    }
    timed_decoder d{ctx, mem, start, {}};
    for (int32_t i = 0; i < most + kRoomAfterBatch; ++i) {
        d.tokens.push_back(static_cast<llama_token>((i * 7919 + 13) % n_vocab));
    }
    const int32_t fit   = working_threads(context_threads, current_machine_load(), llama_model_size(model));
    const int32_t start_count = std::min(fit, kHighestStart);
    const int32_t before_decode = llama_n_threads(ctx);
    const int32_t before_batch  = llama_n_threads_batch(ctx);

    const quiet_library_log quiet;
    // The first batch faults the weights in and sizes the buffers; not timed.
    llama_set_n_threads(ctx, start_count, start_count);
    const double warm = d.decode_at(start, kTimingBatch, 600.0);
    bool ok = warm >= 0;
    if (ok && warm > 0) {
        // The warm-up faulted pages in, so it overstates a batch: the batch
        // only ever comes out shorter than the bound allows.
        const double per_token = warm / kTimingBatch;
        d.batch_tokens = std::clamp(static_cast<int32_t>(kBatchTimingS / per_token), kTimingBatch, most);
    }
    climb_result batches, tokens;
    if (ok) {
        d.start_budget();
        batches =
            climb_thread_counts(cap, start_count, [&](int32_t n, int32_t best_n, double best) {
                return d.time_kind(true, n, best_n, best);
            });
        // The single tokens follow a batch that is in the memory.
        llama_set_n_threads(ctx, start_count, start_count);
        ok = batches.seconds_per_token > 0 && d.decode_at(start, d.batch_tokens, 600.0) >= 0;
    }
    if (ok) {
        // Sized, like the batch, from one untimed token at the start count.
        const double one = d.decode_at(start + d.batch_tokens, 1, 600.0);
        ok = one >= 0;
        if (one > 0) {
            d.run_tokens = std::clamp(static_cast<int32_t>(kTokenRunS / one), kTokenRunLeast, kTokenRunMost);
        }
    }
    if (ok) {
        d.start_budget();
        tokens = climb_thread_counts(cap, start_count, [&](int32_t n, int32_t best_n, double best) {
            return d.time_kind(false, n, best_n, best);
        });
        ok     = tokens.seconds_per_token > 0;
    }
    const bool given_back = llama_memory_seq_rm(mem, 0, start, -1);

    if (!ok || !given_back) {
        llama_set_n_threads(ctx, before_decode, before_batch);
        return false;
    }
    t.ctx          = ctx;
    t.counts       = {tokens.threads, batches.threads};
    t.batch_seconds_per_token = batches.seconds_per_token;
    t.stale        = false;
    t.decode_watch.reset(tokens.seconds_per_token);
    // A trial cut off drops its rows, which a recurrent memory cannot: its
    // counts stay as timed.
    const std::vector<int32_t> ladder =
        llama_model_is_recurrent(model) || llama_model_is_hybrid(model) ? std::vector<int32_t>{} : thread_count_ladder(cap);
    t.tokens = count_judge(kTokenJudgeRules, ladder, t.counts.decode);
    // A large batch gives each thread more work per hand-over than a single
    // token does, so it starts no lower than the single tokens' count.
    for (count_judge & judge : t.batches) {
        judge = count_judge(kBatchJudgeRules, ladder, std::max(t.counts.batch, t.counts.decode));
    }
    t.highest = std::max(fit, 1);
    llama_set_n_threads(ctx, t.counts.decode, t.counts.batch);
    return true;
}

// Gives ctx these counts; the library is told only of a change.
void set_counts(llama_context * ctx, int32_t decode, int32_t batch) {
    if (decode != llama_n_threads(ctx) || batch != llama_n_threads_batch(ctx)) {
        llama_set_n_threads(ctx, decode, batch);
    }
}

void fit(llama_context * ctx, const llama_model * model, int32_t context_threads, const machine_load & load) {
    if (ctx == nullptr || model == nullptr || context_threads < 1) {
        return;
    }
    const int32_t n = working_threads(context_threads, load, llama_model_size(model));
    set_counts(ctx, n, n);
}

// The timed counts when there are any, else the fit.
void apply(llama_context * ctx, const llama_model * model, int32_t context_threads, const machine_load & load) {
    context_timing * t = timing_of(ctx);
    if (t == nullptr) {
        fit(ctx, model, context_threads, load);
        return;
    }
    t->highest = free_processors(load);
    set_counts(ctx, t->counts.decode, t->counts.batch);
}

}  // namespace

void retime_stale_compute_threads() {
    context_timing * t = timing_of(g_engine.main_ctx);
    if (t == nullptr || !t->stale) {
        return;
    }
    if (!time_counts(*t, g_engine.main_ctx, g_engine.main_model, g_engine.main_threads)) {
        *t = context_timing{};  // the fit takes over
    }
}

machine_load current_machine_load() {
    // Held to some processors, the reading walks every task, which takes
    // milliseconds and so spreads over time by itself: one is enough.
    const int32_t        processors = platform_load_processors();
    const bool           held       = processors < platform_online_processors();
    const int            count      = held ? 1 : kLoadReadings;
    std::vector<int32_t> readings;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(kReadingGap);
        }
        // The engine's own threads (compute threads on their way to sleep
        // after a decode) are no other work: only the reading thread stays.
        const int32_t all = platform_runnable_tasks();
        // Held, the reading has left them out already.
        const int32_t own = held ? 1 : platform_own_runnable_threads();
        const int32_t now = all < 0 ? -1 : own > 0 ? std::max(all - own + 1, 1) : all;
        readings.push_back(now);
        if (now < 0) {
            break;
        }
    }
    return machine_load_from_readings(platform_hardware_threads(), processors, readings);
}

void time_compute_threads(llama_context * ctx, const llama_model * model, int32_t context_threads, bool may_time) {
    if (ctx == nullptr) {
        return;
    }
    context_timing & slot = ctx == g_engine.sec_ctx ? g_sec_timing : g_main_timing;
    slot = context_timing{};
    if (may_time && model != nullptr) {
        time_counts(slot, ctx, model, context_threads);
    }
}

void fit_compute_threads() {
    if (g_engine.main_ctx != nullptr || g_engine.sec_ctx != nullptr) {
        fit_compute_threads(current_machine_load());
    }
}

void fit_compute_threads(const machine_load & load) {
    apply(g_engine.main_ctx, g_engine.main_model, g_engine.main_threads, load);
    apply(g_engine.sec_ctx, g_engine.sec_model, g_engine.sec_threads, load);
}

double compute_threads_before_decode(llama_context * ctx, int32_t tokens) {
    context_timing * t = timing_of(ctx);
    if (t == nullptr) {
        return 0;
    }
    if (tokens == 1 && t->tokens.judging()) {
        set_counts(ctx, t->tokens.next_count(t->highest), llama_n_threads_batch(ctx));
        return t->tokens.trial_cut_off();
    }
    if (tokens >= kJudgedBatchLeast) {
        count_judge & judge = t->batches[judged_batch_size(tokens)];
        if (!judge.judging()) {
            return 0;
        }
        set_counts(ctx, llama_n_threads(ctx), judge.next_count(t->highest));
        return judge.trial_cut_off() * tokens;
    }
    return 0;
}

void note_decode_time(llama_context * ctx, int32_t tokens, double seconds) {
    context_timing * t = timing_of(ctx);
    if (t == nullptr || tokens < 1) {
        return;
    }
    // A trial's token says nothing of the chosen count's speed.
    const bool at_own_count = llama_n_threads(ctx) == t->counts.decode;
    if (tokens >= kJudgedBatchLeast) {
        t->batches[judged_batch_size(tokens)].observe(llama_n_threads_batch(ctx), seconds / tokens);
    } else if (tokens == 1) {
        t->tokens.observe(llama_n_threads(ctx), seconds);
        if (t->tokens.judging() && t->tokens.chosen() != t->counts.decode) {
            t->counts.decode = t->tokens.chosen();
            t->decode_watch.reset(seconds);  // a trial won: its speed is what is expected now
        }
    }
    if (tokens >= kTimingBatch) {
        // One batch a turn: a single one far slower than its timing is enough.
        if (t->batch_seconds_per_token > 0 && seconds / tokens > t->batch_seconds_per_token * speed_watch::kMuchSlower) {
            t->stale = true;
        }
    } else if (tokens == 1 && at_own_count) {
        t->decode_watch.observe(seconds);
        if (t->decode_watch.collapsed() && t->counts.decode > 1) {
            // Too many threads for the machine as it is now: the rest of the
            // turn goes on with half, and the next turn times them again.
            t->counts.decode = std::max(t->counts.decode / 2, 1);
            t->tokens.choose(t->counts.decode);
            t->decode_watch.forget_recent();
            t->stale = true;
        } else if (t->decode_watch.much_slower()) {
            t->stale = true;
        }
    }
    // Between decodes the context keeps its own counts: the burst and the
    // branches decode through the library with them.
    set_counts(ctx, t->counts.decode, t->counts.batch);
}

timed_threads compute_threads_timed(const llama_context * ctx) {
    const context_timing * t = timing_of(ctx);
    return t != nullptr ? t->counts : timed_threads{};
}

int32_t compute_threads_for_batch(const llama_context * ctx, int32_t tokens) {
    const context_timing * t = timing_of(ctx);
    if (t == nullptr) {
        return 0;
    }
    if (tokens >= kJudgedBatchLeast && t->batches[judged_batch_size(tokens)].judging()) {
        return t->batches[judged_batch_size(tokens)].chosen();
    }
    return t->counts.batch;
}

void compute_threads_mark_stale() {
    if (context_timing * t = timing_of(g_engine.main_ctx)) {
        t->stale = true;
    }
}

void compute_threads_set_clock(const compute_threads_clock & clock) {
    g_clock.decode = clock.decode != nullptr ? clock.decode : timed_decode;
}
