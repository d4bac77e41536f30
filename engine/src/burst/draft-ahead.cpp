/*
 * Runs the secondary model on a worker thread, so that drafting can overlap with the caller's
 * work. start() hands over a job under the mutex, the worker decodes it token by token with the
 * mutex released, and wait() blocks until the result is there and moves it out. cancel() only
 * raises a flag that is read between decodes, so the worker may still be using the context until
 * wait() returns.
 */
#include "burst/draft-ahead.h"

#include "burst/draft-rules.h"
#include "platform/platform.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

namespace {

int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t involuntary_switches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nivcsw;
}

}  // namespace

draft_ahead::draft_ahead(llama_context * sec_ctx, int32_t main_n_vocab)
    : ctx_(sec_ctx),
      main_n_vocab_(main_n_vocab),
      sec_n_vocab_(llama_vocab_n_tokens(llama_model_get_vocab(llama_get_model(sec_ctx)))),
      batch_(llama_batch_init(1, 0, 1)) {
    // Started in the body, once the batch and vocabulary sizes that the worker reads are set.
    worker_ = std::thread([this] { run(); });
}

draft_ahead::~draft_ahead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_   = true;
        // Makes a running draft return after its current decode, so the join does not wait for the
        // whole job. The batch is freed only after the join, because the worker writes to it.
        cancel_ = true;
    }
    wake_.notify_all();
    worker_.join();
    llama_batch_free(batch_);
}

void draft_ahead::start(const draft_ahead_job & job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_        = job;
        result_     = {};
        started_ns_ = platform_steady_ns();
        pending_ = true;
        // Clears a cancel left from the previous job, which would otherwise end this one before
        // its first decode.
        cancel_  = false;
    }
    wake_.notify_all();
}

void draft_ahead::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_ = true;
}

draft_ahead_result draft_ahead::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // One condition variable serves both directions, so each side tests its own predicate. With no
    // job pending this returns at once.
    wake_.wait(lock, [this] { return !pending_; });
    return std::move(result_);
}

void draft_ahead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || pending_; });
        if (quit_) {
            return;
        }
        const draft_ahead_job job = job_;
        draft_ahead_result    out;
        out.wake_ns = platform_steady_ns() - started_ns_;
        // Released while drafting: draft() locks the same mutex to read the flag, and cancel()
        // needs it to get in.
        lock.unlock();
        const int64_t switches = involuntary_switches();
        draft(job, out);
        out.involuntary = involuntary_switches() - switches;
        lock.lock();
        result_  = std::move(out);
        pending_ = false;
        wake_.notify_all();
    }
}

llama_token draft_ahead::pick() {
    const float * logits = llama_get_logits_ith(ctx_, -1);
    if (logits == nullptr) {
        return -1;
    }
    const llama_token d = greedy_pick_logits(logits, sec_n_vocab_);
    // The id must exist in both vocabularies and stay within the shared range; the -1 returned
    // otherwise ends the drafting.
    if (d < 0 || d >= main_n_vocab_ || d >= sec_n_vocab_ || d > k_draft_max_shared_id) {
        return -1;
    }
    return d;
}

void draft_ahead::draft(const draft_ahead_job & job, draft_ahead_result & out) {
    const llama_vocab * vocab = llama_model_get_vocab(llama_get_model(ctx_));
    llama_token next = job.last_draft;
    for (int32_t pos = job.start;; ++pos) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancel_) {
                return;
            }
        }
        batch_.n_tokens     = 1;
        batch_.token[0]     = next;
        batch_.pos[0]       = pos;
        batch_.n_seq_id[0]  = 1;
        batch_.seq_id[0][0] = 0;
        batch_.logits[0]    = 1;
        const int     cpu       = sched_getcpu();
        const int64_t t0        = platform_steady_ns();
        const int64_t cpu0      = thread_cpu_ns();
        const int32_t r         = llama_decode(ctx_, batch_);
        const int64_t t1        = platform_steady_ns();
        out.decode_ns     += t1 - t0;
        out.decode_cpu_ns += thread_cpu_ns() - cpu0;
        out.processors    += sched_getcpu() != cpu ? 1 : 0;
        if (r != 0) {
            return;
        }
        // Recorded only after a successful decode, so the list leaves out a token whose decode
        // failed.
        out.decoded.push_back(next);
        next = pick();
        out.pick_ns += platform_steady_ns() - t1;
        // An end of text the burst may swap for a blank: the main model's
        // next pending token would not be the guess.
        if (next < 0 || llama_vocab_is_eog(vocab, next)) {
            return;
        }
        // The first pick guesses the main model's next pending token and is not a draft. With
        // wanted = 2, decoding last_draft gives the guess, decoding the guess gives draft one, and
        // decoding draft one gives draft two: three decodes, with draft two left undecoded.
        if (out.guess < 0) {
            out.guess = next;
            continue;
        }
        out.drafts.push_back(next);
        if (static_cast<int32_t>(out.drafts.size()) >= job.wanted) {
            return;  // the last draft is decoded ahead of the next cycle
        }
    }
}
