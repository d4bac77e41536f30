#pragma once

// Expert streaming for mixture-of-experts models on the CPU back end.
//
// The model stays memory-mapped. An evaluation callback that the engine
// installs in its context parameters (`moe_stream_eval_callback`) sees each
// layer's selected experts before any expert product runs and reads the
// missing ones from the file with O_DIRECT into a RAM-budgeted pool of
// slabs. Where every expert tensor's per-expert size is a whole number of
// pages, the slabs are memory of their own (on huge pages where the kernel
// gives them), and each stock expert product is pointed at them before it
// computes; otherwise the whole pages of every expert tensor are replaced by
// anonymous memory at the same addresses, experts are read into their own
// addresses, and the slabs only count what stays resident.
//
// One stream per process. Every function may be called while no stream is
// open. Lifecycle calls (open, register, pool, pin, new turn, clear, close)
// belong on the engine's thread under its mutex and never during a decode;
// the peek call is safe from any thread.
//
// Calling order:
//   moe_stream_prepare_model_params(&mp)    when streaming the main model
//   llama_model_load_from_file(path, mp)
//   moe_stream_add_file_mapping(path)       (or moe_stream_add_mapping)
//   llama_init_from_model(model, cp)        with cp.cb_eval = moe_stream_eval_callback
//   moe_stream_open(path, enable)
//   moe_stream_register_range(...)          per expert tensor
//   moe_stream_register_layer(...)          per layer   } when streaming
//   moe_stream_pool_create(...)                         }
//   moe_stream_pin_range(...)               per dense range
//   ... moe_stream_new_turn() per turn, decodes, moe_stream_clear() ...
//   moe_stream_close()                      before the model is freed
//   moe_stream_remove_mapping(base, size)   before llama_model_free
// moe_stream_attach_model() does open and all registrations from the file.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ggml_tensor;
struct llama_model_params;

// 96 bytes, little-endian; the engine copies its fields into its statistics
// arrays. Every counter restarts at each new turn and at close.
struct moe_stream_stats {
    uint32_t active;            // 1 when the stream is on and all 8 reader handles passed the O_DIRECT probe
    int32_t  handles_passed;    // 0..8
    uint64_t bytes_read;
    uint64_t experts_read;
    uint64_t read_batches;
    uint64_t cache_hits;
    uint64_t cache_misses;
    double   percent_served;    // experts served without a read of their own, of those requested
    double   pool_mib;          // slabs in use x slab size in MiB, plus 204
    double   last_batch_mib_s;
    double   avg_read_mib_s;
    double   reserved;
    double   working_set_mib;   // resident set of the process; 0 from the peek call
};

void moe_stream_set_loading(int flag);
int  moe_stream_is_loading(void);

// Registry of mapped model-file views (any model the process loads).
void moe_stream_add_mapping(void * base, uint64_t size);
void moe_stream_remove_mapping(void * base, uint64_t size);
// Finds the loader's read-only mapping of `path` in /proc/self/maps and
// registers it; *base_out (may be null) gets the address of file offset 0.
// 0 on success, -1 when the file is not mapped.
int  moe_stream_add_file_mapping(const char * path, void ** base_out);

// Loader settings a streamed model needs: the file memory-mapped and the
// experts left in the mapping (no repacking into other buffers).
void moe_stream_prepare_model_params(struct llama_model_params * params);

// 0 ok (also for enable 0); -1 no path; -2 size unreadable or 0; -4 streaming
// asked but no view of the file registered; -6 buffered handle failed;
// -7 a reader handle failed; -8 a prefetch handle failed.
int  moe_stream_open(const char * path, int enable);
void moe_stream_register_range(uint64_t file_offset, uint64_t size);
void moe_stream_register_layer(uint64_t off1, uint64_t slice1, uint64_t off2, uint64_t slice2,
                               uint64_t off3, uint64_t slice3);
// Budget in bytes; below 64 KiB means 3 GiB.
void moe_stream_pool_create(uint64_t largest_slice, uint64_t budget_bytes);
void moe_stream_pin_range(uint64_t file_offset, uint64_t size);

// Open plus every registration, taken from the GGUF file itself. Dense
// ranges are pinned when they total at most 4,718,592,000 bytes.
int  moe_stream_attach_model(const char * path, int enable, uint64_t budget_bytes);

void moe_stream_new_turn(void);
void moe_stream_clear(void);
void moe_stream_close(void);

void moe_stream_get_stats(struct moe_stream_stats * out);
void moe_stream_peek_stats(struct moe_stream_stats * out);
int  moe_stream_probe_count(int * out);
double moe_stream_plan_seconds(void);
// Reads of this turn that failed or came back short on both handles; their
// experts were not kept.
uint64_t moe_stream_read_failures(void);
int  moe_stream_prewarm(void);
double moe_stream_system_swap_mib(void);

// ggml_backend_sched_eval_callback; user_data is ignored.
bool moe_stream_eval_callback(struct ggml_tensor * t, bool ask, void * user_data);

// Bytes of expert tensors currently replaced by anonymous memory.
uint64_t moe_stream_remapped_bytes(void);

// How the reads were done and where a decode's time went; counters restart
// with the others.
struct moe_stream_io_stats {
    uint32_t engine;          // 1 reader-thread pool, 2 io_uring (0: no stream open)
    uint32_t depth;           // reads the engine keeps in flight at most
    uint64_t requests;        // read requests after coalescing neighbours
    uint64_t wait_ns;         // the decode thread issuing reads and blocked on them
    uint64_t evict_ns;        // giving evicted experts' pages back, on the decode thread
    uint64_t plan_ns;         // choosing and publishing
    uint64_t prefetch_reads;  // experts read ahead for the next layer
    uint64_t prefetch_hits;   // of those, used by that layer before eviction
    uint64_t prefetch_bytes;
    uint64_t prefetch_unused; // evicted before their layer used them
    uint64_t hook_ns;         // inside the evaluation callback (waits, eviction and planning included)
    uint64_t stops;           // graph stops the callback asked for: each is one more graph computation
    uint64_t moved_bytes;     // evicted pages moved under the reads that followed
    uint64_t move_ns;         // of evict_ns, the moving
    uint64_t move_calls;
    uint32_t slab_memory;     // experts held in slab memory: 0 no (at their own addresses), 1 yes, 2 yes, on huge pages
    uint32_t reserved;
    uint64_t read_passes;     // scheduling passes that submitted reads
    // The graph computed between a stop the callback asked for and that
    // node's answer, by the node: an expert product (the product and the few
    // nodes since the last stop) or a router's top-k (the layer's attention
    // and router). What runs after a graph's last stop is in neither.
    uint64_t product_ns;
    uint64_t router_ns;
    uint64_t slab_wait_ns;    // of evict_ns, waiting for transient slots to be given back
};
void moe_stream_get_io_stats(struct moe_stream_io_stats * out);
// 1: read with the thread pool even where io_uring works (from the next
// open on); the environment variable CORVANE_STREAM_READ_POOL=1 does the same.
void moe_stream_force_reader_pool(int force);
// Reading the next layer's experts ahead: 0 (default) off; 1 those the
// previous step chose there, into free slabs only, so once the pool is full
// (the steady state) it reads next to nothing; 2 those the next layer's
// router picks from this layer's router input (a guess, made for
// single-token steps only), read even when no slab is free. Neither
// measured faster than none on the generated benchmark models. For experts
// at their own addresses only (moe_stream_set_slab_memory).
void moe_stream_set_prefetch(int mode);
// 1 (default): a graph stop after a streamed product while the reads of a
// later product of its layer are still in flight, so they overlap this
// one's compute; 0: one stop per layer, fewer compute-thread wake-ups.
void moe_stream_set_product_stops(int on);

// 1: evicted experts' pages stay committed until the kernel wants them
// (MADV_FREE), so a later read into them does not fault fresh pages; from
// the next open on. Default 0 (MADV_DONTNEED).
void moe_stream_set_page_recycling(int on);

// 1: before a pass's reads go to the disk, the pages its evictions freed
// are moved under the pages it reads (page tables only), so the reads land
// in memory already mapped and charged; from the next open on. Default 0:
// evicted pages are dropped and the reads fault fresh ones, which measured
// no slower.
void moe_stream_set_page_moving(int on);

// 1 (default): where every expert tensor's per-expert size is a whole number
// of pages, the pool holds its experts in memory of its own, committed once
// (on huge pages where the kernel gives them), and the expert products are
// pointed at it; 0: experts are read into the remapped tensors at their own
// addresses, and evicted pages go back to the kernel. From the next pool on.
// The read-ahead settings and page moving apply to the second way only.
void moe_stream_set_slab_memory(int on);
// Requests are cut to at most this many bytes (0: the default, 128 KiB).
void moe_stream_set_read_chunk(uint64_t bytes);

// Gives the context a compute thread pool of n_threads at polling level
// `poll` (0: idle threads sleep at once; ggml's default is 50), so compute
// threads do not spin against the readers. Returns the pool, null when the
// CPU back end offers none; free it with the context still alive.
struct llama_context;
void * moe_stream_attach_threadpool(struct llama_context * ctx, int n_threads, int poll);
void   moe_stream_free_threadpool(struct llama_context * ctx, void * pool);

// Test switches: fill the remapped pages (and evicted ones) with `poison_byte`
// (-1: plain zero pages), and skip every read when skip_reads is set.
void moe_stream_debug_set(int poison_byte, int skip_reads);

#ifdef __cplusplus
}
#endif
