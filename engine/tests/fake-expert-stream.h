// A recording expert stream for tests: linked in place of the engine's own,
// it logs every call and returns the statistics record a test sets.
#pragma once

#include "stream/expert-stream.h"

#include <string>
#include <vector>

struct fake_expert_stream {
    std::vector<std::string> calls;
    expert_stream_stats      stats{};  // returned by get_stats and peek_stats
    // Handed to the next main context as its eval callback (none when null).
    ggml_backend_sched_eval_callback eval = nullptr;
};

fake_expert_stream & fake_stream();
