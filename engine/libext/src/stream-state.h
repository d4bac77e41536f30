#pragma once

// The process-wide state of the expert stream (one stream per process).

#include "expert-pages.h"
#include "read-list.h"
#include "read-queue.h"
#include "slab-memory.h"
#include "slab-pool.h"
#include "sys-io.h"
#include "worker-pools.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct stream_mapping {
    uint8_t * base;
    uint8_t * end;
    uint64_t  file_offset; // of the view's first byte; 0 for a whole-file view
};

struct layer_record {
    uint64_t offset[3];
    uint64_t slice[3];
};

struct pinned_range {
    uint8_t * start;
    uint64_t  file_offset;
    uint64_t  len;
    bool      locked; // mlock took it
};

struct pending_publish {
    int32_t  slab;
    uint64_t tensor_offset;
    uint32_t expert_id;
    uint64_t slice;
    uint64_t misalignment;
    uint32_t score;
};

constexpr int32_t SIBLING_PLAN_MAX = 64;

// Experts of a sibling tensor read in the pass of the layer's first tensor;
// the sibling's own product then finds them ready.
struct sibling_plan {
    bool     valid = false;
    uint64_t tensor_offset = 0;
    uint64_t slice = 0;
    int32_t  count = 0;
    int32_t  ids[SIBLING_PLAN_MAX] = {};
};

// An expert read without a slab: it stays resident until the products of
// its layer have run.
struct transient_expert {
    int32_t  tensor;
    uint32_t expert_id;
    bool     used = false; // read ahead: its layer has asked for it
};

// Where a registered expert tensor sits in its layer record.
struct tensor_role {
    int32_t layer = -1;
    int     role  = -1;
};

// The pass of one layer while its experts are held in slab memory: planned
// at the layer's first expert product, used by all of them.
struct slab_layer_pass {
    bool    valid = false;
    int32_t layer = -1;
    const void * topk = nullptr;   // the router node whose ids it serves
    std::vector<int32_t> slot_of;  // per expert id, -1 when not selected
    int32_t transients = 0;        // transient slots taken, from the pool's end on
    uint32_t roles_done = 0;       // bit per role whose product has been asked about
    void *  slot_ids = nullptr;    // the layer's slot-id tensor (product-sources.h)
};

struct stream_counters {
    std::atomic<uint64_t> pending_bytes{0}, bytes_read{0}, read_ns{0}, plan_ns{0}, experts_read{0},
        read_batches{0}, cache_hits{0}, cache_misses{0}, served{0}, requested{0}, read_failures{0};
    // Where a token's time goes, and the read-ahead's yield.
    std::atomic<uint64_t> wait_ns{0}, evict_ns{0}, requests{0}, prefetch_reads{0}, prefetch_hits{0},
        prefetch_bytes{0}, prefetch_unused{0};
    // Evicted pages moved under claimed ones before a pass's reads.
    std::atomic<uint64_t> moved_bytes{0}, move_ns{0}, move_calls{0};
    // Time inside the evaluation callback, and the graph stops it asked for:
    // a token's compute is its time less the first.
    std::atomic<uint64_t> hook_ns{0}, stops{0};
    // The graph's computation between a stop and its node's answer, split by
    // the node it stopped at: a streamed expert product or a router's top-k.
    std::atomic<uint64_t> product_ns{0}, router_ns{0};
    // Of evict_ns: waiting for the page dropper to give a layer's transient slots back.
    std::atomic<uint64_t> slab_wait_ns{0};
    std::atomic<uint64_t> read_passes{0}; // passes that submitted reads
    std::atomic<uint64_t> last_kib_s{0};
};

// The peek call reads the fields marked atomic from any thread while a
// decode runs; the rest belongs to the engine's thread.
struct stream_state {
    bool     loading = false;
    std::atomic<bool>    on{false};
    std::atomic<bool>    all_passed{false};
    std::atomic<int32_t> handles_passed{0};
    uint64_t file_size = 0;
    std::string path; // of the open file
    std::atomic<bool>    refused{false}; // an expert product ran outside the mapping: stream off for this model
    // The pool's figures as of the last change, for the peek call.
    std::atomic<int32_t>  slabs_in_use{0};
    std::atomic<uint64_t> slab_bytes{0};

    int32_t reader_slots[READER_THREADS];
    int32_t prefetch_slots[PREFETCH_THREADS];
    int32_t buffered_a = -1;
    int32_t buffered_b = -1;
    uint64_t padded = 0;

    std::vector<stream_mapping> mappings;
    std::vector<layer_record>   layers;
    std::vector<expert_tensor_pages> tensors; // the registered expert ranges
    std::vector<pinned_range>   pinned;
    std::vector<const void *>   probes;

    stream_counters c;
    slab_pool pool;

    std::vector<read_entry>       reads;
    std::vector<pending_publish>  publish;
    std::vector<transient_expert> transients;
    // The router look-ahead's guesses read while the pool had no free slab:
    // those of this layer's pass (for the next layer), and those of the
    // last one (for this layer, held until its products have run).
    std::vector<transient_expert> ahead_pending, ahead_live;
    std::vector<int32_t>          ids;
    int32_t experts_per_token = 0; // the routers' choice per token, seen at the products
    int32_t experts_read_batch = 0;
    sibling_plan plans[3];

    read_queue    readers;
    bool     reads_in_flight = false; // submitted, not yet published
    // The thread that submitted them (the decoding one): only it settles a
    // pass, so a statistics read from another thread never races the decode.
    std::atomic<std::thread::id> reads_owner{};
    // Read-ahead of the next layer's experts: 0 none (the default), 1 those
    // the previous step chose there, 2 the router look-ahead's guess
    // (router-lookahead.h).
    int      prefetch_mode = 0;
    std::vector<int32_t> lookahead_ids; // the guess for the layer after the current one
    // A graph stop after a streamed product while a later product's reads
    // are in flight, so that they arrive while it computes; off: one stop
    // per layer (the router's), each product waits for its reads inside the
    // callback.
    bool     product_stops = true;
    bool     recycle_pages = false; // evicted pages: MADV_FREE instead of MADV_DONTNEED
    bool     move_pages = false;    // evicted pages moved under the next reads (expert_pages_set_moving)
    std::vector<std::vector<int32_t>> last_ids; // per layer, the experts of the last decode step
    prefetch_pool prefetch;
    page_dropper  dropper;           // gives each pass's evicted pages back while the products compute
    std::vector<iovec> drop_ranges;  // the pass's, handed to the dropper

    // Experts held in slab memory of their own (slab-memory.h), chosen when
    // the pool is created for a model whose every expert tensor fits it;
    // otherwise they live at their own addresses in the remapped tensors.
    bool slab_memory_wanted = true; // the setting
    bool slab_mode = false;
    slab_memory slab_mem;
    std::vector<tensor_role> roles; // per registered tensor
    slab_layer_pass slab_pass;
    std::vector<int32_t> read_slots; // per read entry of a slab pass, the slot it fills
    uint64_t read_chunk = READ_CHUNK;

    int  poison = -1;
    bool skip_reads = false;

    stream_state();
    // A process that returns from main (or unloads the library) with the
    // stream still open.
    ~stream_state();
    stream_state(const stream_state &) = delete;
    stream_state & operator=(const stream_state &) = delete;
};

stream_state & stream();

// What the pool's budget update samples: the stream's probe pages.
budget_inputs stream_budget_inputs();

// Planning time of one call less the waits, evictions and nested planning
// it counted already, so that the parts of a token's breakdown add up.
struct plan_timer {
    stream_counters & c;
    uint64_t t0 = sys_now_ns();
    uint64_t w0 = c.wait_ns, e0 = c.evict_ns, p0 = c.plan_ns;
    explicit plan_timer(stream_counters & counters) : c(counters) {}
    ~plan_timer() {
        const uint64_t nested = (c.wait_ns - w0) + (c.evict_ns - e0) + (c.plan_ns - p0);
        const uint64_t dt = sys_now_ns() - t0;
        c.plan_ns += dt > nested ? dt - nested : 0;
    }
    plan_timer(const plan_timer &) = delete;
    plan_timer & operator=(const plan_timer &) = delete;
};

// Registry of mapped views of any model file; guarded by its own mutex.
struct mapped_view {
    uint8_t * base;
    uint8_t * end;
};
std::mutex & mapped_views_mutex();
std::vector<mapped_view> & mapped_views();

// Scheduling and the hook (stream-schedule.cpp).
void stream_drop_plans();
void stream_release_transients();
void stream_restore_all();
int32_t stream_tensor_index(uint64_t file_offset);
// Copies the pool's in-use figures where the peek call reads them.
void stream_note_pool_figures();
// Every eviction still deferred or with the dropper is done on return; runs
// before the pool or the pages change outside a pass.
void stream_finish_evictions();
// The statistics of a pass whose reads have all arrived.
void stream_count_batch(uint64_t read_ns);
// The pass's reads (st.reads) are about to go out from this thread; then
// they go out, the time it takes counted as read wait.
void stream_reads_begin();
void stream_reads_submit();
// The loader read the whole file into the page cache; experts come by
// direct reads, so the cached pages of a tensor's whole pages go back.
void stream_drop_cached_pages(const expert_tensor_pages & t);
// Replaces a tensor's whole pages by anonymous memory (poisoned in tests)
// and drops its cached pages; false when it cannot.
bool stream_remap_tensor(expert_tensor_pages & t);
