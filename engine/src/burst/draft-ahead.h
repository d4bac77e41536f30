// Drafting the next cycle while the main model verifies this one. The
// secondary goes on as if every draft is confirmed and the main model's next
// pick is the secondary's own; at a high acceptance that is what happens in
// most cycles, and the next verification can then start at once instead of
// after a round of secondary decodes.
#pragma once

#include <llama.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct draft_ahead_job {
    llama_token last_draft = -1;  // this cycle's last draft, not yet in the secondary's memory
    int32_t     start      = 0;   // its position
    int32_t     wanted     = 0;   // drafts to make after the guess
};

struct draft_ahead_result {
    std::vector<llama_token> decoded;     // what went into the secondary's memory, from start on
    llama_token              guess = -1;  // the secondary's pick after the last draft
    std::vector<llama_token> drafts;      // after the guess; empty when it stopped short
    // Where the worker's time went, for measurements.
    int64_t wake_ns       = 0;  // from start() until the worker began
    int64_t decode_ns     = 0;  // its decodes
    int64_t decode_cpu_ns = 0;  // of that: on a processor
    int64_t pick_ns       = 0;  // choosing each token from the logits
    int64_t involuntary   = 0;  // times the worker was put off its processor
    int32_t processors    = 0;  // processor changes between its decodes
};

// One worker thread for the length of a burst; it alone touches the
// secondary context between start() and wait().
class draft_ahead {
public:
    draft_ahead(llama_context * sec_ctx, int32_t main_n_vocab);
    ~draft_ahead();
    draft_ahead(const draft_ahead &)             = delete;
    draft_ahead & operator=(const draft_ahead &) = delete;

    void start(const draft_ahead_job & job);
    // The worker stops before its next decode.
    void cancel();
    draft_ahead_result wait();

private:
    void run();
    void draft(const draft_ahead_job & job, draft_ahead_result & out);
    // The secondary's greedy pick, or -1 when the main model cannot take it.
    llama_token pick();

    llama_context *         ctx_;
    int32_t                 main_n_vocab_;
    int32_t                 sec_n_vocab_;
    llama_batch             batch_;
    std::mutex              mutex_;
    std::condition_variable wake_;
    draft_ahead_job         job_;
    int64_t                 started_ns_ = 0;
    draft_ahead_result      result_;
    bool                    pending_  = false;  // a job not yet finished
    bool                    cancel_   = false;
    bool                    quit_     = false;
    std::thread             worker_;
};
