#pragma once

// One decode run of a model: stock memory-mapped loading, or with the
// expert stream and its budget.

#include "memory-cap.h"
#include "node-timing.h"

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
    double   read_mib_s = 0;     // bytes read over the time the reading engine was busy
    // Where the decode steps' time went (stream only), summed over the steps.
    uint64_t wait_ns = 0;        // issuing reads and blocked on them
    uint64_t evict_ns = 0;       // giving evicted experts' pages back
    uint64_t plan_ns = 0;
    uint32_t engine = 0;         // 1 reader pool, 2 io_uring
    uint32_t depth = 0;
    uint64_t requests = 0;
    uint64_t prefetch_reads = 0;
    uint64_t prefetch_hits = 0;
    uint64_t hook_ns = 0;        // inside the stream's evaluation callback
    uint64_t stops = 0;          // graph stops it asked for
    uint64_t moved_bytes = 0;    // evicted pages moved under later reads
    uint64_t move_ns = 0;        // of evict_ns
    uint32_t slab_memory = 0;    // 0 experts at their own addresses, 1 in slab memory, 2 on huge pages
    uint64_t read_passes = 0;    // passes that read: bytes_read / read_passes is a pass's burst
    uint64_t product_ns = 0;     // the graph computing up to a stop at an expert product
    uint64_t router_ns = 0;      // the graph computing up to a stop at a router's top-k
    uint64_t slab_wait_ns = 0;   // of evict_ns, waiting for transient slots to come back
    uint64_t read_failures = 0;  // reads that failed on both handles (their experts not kept)
    double   pool_mib = 0;       // the pool's slabs in use at the end, in MiB
    // The whole process over the decode steps (getrusage).
    uint64_t minor_faults = 0, major_faults = 0, voluntary_switches = 0, forced_switches = 0;
    // The capped group over the decode steps: how often it hit its limit,
    // and the file pages (the dense weights) reclaim took and that had to be
    // read again, and the group's major faults.
    uint64_t limit_hits = 0, refaults = 0, group_major_faults = 0, charged_pages = 0;
    bool     quiet_pool = false; // the compute threads ran at the chosen polling level
    // The CPU back end runs its compute threads with OpenMP: they idle as
    // OMP_WAIT_POLICY says, and the thread pool's polling level is unused.
    bool     openmp = false;
    // --split 1: every node computed alone and timed by kind, decode steps only.
    bool       split = false;
    node_times nodes;
};

// poll: the compute threads' polling level (0-100); negative keeps llama's own pool.
// group: the capped group the run is in, or null.
// split: a graph stop at every node, each node's time charged to its kind
// (around the stream's callback where it streams).
decode_result decode_run(const std::string & path, bool stream, uint64_t budget_bytes, int n_prompt, int n_decode,
                         int n_threads, int poll, const memory_cap * group, bool split = false);
