#pragma once

// One decode run of a model: stock memory-mapped loading, or with the
// expert stream and its budget.

#include <cstdint>
#include <string>

struct decode_result {
    bool     ok = false;
    double   load_seconds = 0;
    double   tokens_per_s = 0;
    int      tokens = 0;
    uint64_t bytes_read = 0;     // stream only, decode phase
    uint64_t cache_hits = 0;
    uint64_t cache_misses = 0;
    double   read_mib_s = 0;     // bytes read over time spent reading
};

decode_result decode_run(const std::string & path, bool stream, uint64_t budget_bytes, int n_prompt, int n_decode,
                         int n_threads);
