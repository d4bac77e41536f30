// The expert stream: MoE expert weights read from the model file into a
// RAM-budgeted slab cache instead of being paged in through the mapping.
//
// This header is the only way the engine reaches the stream. The functions are
// plain C linkage (the inference library's mapper hooks call some of them) and
// none is exported from corvane_llama_moe. Every operation may be called while
// no stream is open; the statistics then read zeros except the constant 204 of
// the slab field and the working set.
//
// Lifecycle as the loading and turn exports drive it, always under the engine
// mutex: set_loading(flag) -> model load -> set_loading(0) -> context ->
// open(path, enable) -> register_range per expert tensor -> (streaming only)
// register_layer per layer, pool_create, pin_range per dense range -> per turn
// new_turn -> clear when the KV cache is cleared -> close when the main model
// is freed.
#pragma once

#include <ggml-backend.h>
#include <llama.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 96 bytes, little-endian; the exports copy its fields into their statistics
// arrays, so the layout is fixed.
struct expert_stream_stats {
    uint32_t active;          // 1 when the stream is on and all 8 compute-thread handles passed their probe read
    int32_t  handles_passed;  // 0..8
    uint64_t bytes_read;      // from the model file, since the last turn reset
    uint64_t experts_read;
    uint64_t read_batches;
    uint64_t cache_hits;
    uint64_t cache_misses;
    double   pct_served;      // percent of requested experts served without a wait
    double   slab_mib;        // slab-pool MiB in use plus the 204 MiB of staging buffers
    double   last_mib_s;      // throughput of the last read batch
    double   avg_mib_s;       // bytes read / read time
    double   reserved;        // always 0
    double   working_set_mib; // process working set; 0 from expert_stream_peek_stats
};

// Size of the three staging buffers the slab figure always includes.
#define EXPERT_STREAM_STAGING_MIB 204.0

// A model load with expert streaming is in progress: the mapper must not
// prefetch the mapping.
void expert_stream_set_loading(int flag);
int  expert_stream_is_loading(void);

// Mapper hooks: a whole-file view was mapped / is about to be unmapped.
void expert_stream_add_mapping(const void *base, uint64_t size);
void expert_stream_remove_mapping(const void *base, uint64_t size);

// Hooks around the main model's life, for a stream that lives outside the
// inference library's own mapper: adjust the parameters of a streamed load,
// learn that the model file is mapped, give the main context an evaluation
// callback (null: none), and let go of the mapping before the model is freed.
void expert_stream_prepare_model_params(struct llama_model_params *params);
void expert_stream_model_mapped(const char *path);
ggml_backend_sched_eval_callback expert_stream_eval_callback(void);
void expert_stream_model_releasing(void);

// Closes any previous stream and binds to the mapped view of path; with enable
// != 0 also opens the read handles and buffers and starts the prefetch
// threads. 0 ok; -1 no path; -2 no size; -4 no mapped view; -5 no staging
// buffer; -6/-7/-8 a buffered/compute/prefetch handle failed.
int expert_stream_open(const char *path, int enable);

// Byte ranges are absolute file offsets.
void expert_stream_register_range(uint64_t offset, uint64_t size);
// (offset, per-expert slice) of the first, second and third expert tensor of
// one layer; recorded only when the first pair is non-zero.
void expert_stream_register_layer(uint64_t off1, uint64_t slice1, uint64_t off2, uint64_t slice2,
                                  uint64_t off3, uint64_t slice3);
// budget_bytes below 64 KiB means the default of 3 GiB.
void expert_stream_pool_create(uint64_t max_slice, uint64_t budget_bytes);
// Pre-faults a dense byte range of the mapping.
void expert_stream_pin_range(uint64_t offset, uint64_t size);

// Per-turn decay of the cache scores and reset of the statistics.
void expert_stream_new_turn(void);
// Drops every cached expert; statistics untouched.
void expert_stream_clear(void);
void expert_stream_close(void);

// Both ignore a null record. peek skips the working-set query and is safe
// without the engine mutex.
void expert_stream_get_stats(struct expert_stream_stats *out);
void expert_stream_peek_stats(struct expert_stream_stats *out);

// *out := number of residency probe pages (ignored when null); returns 0.
int    expert_stream_probe_count(int *out);
// Seconds spent scheduling reads since the last turn reset.
double expert_stream_plan_seconds(void);
// Touches the first 16 MiB of each staging buffer; returns 0.
int    expert_stream_prewarm(void);
// Swap use is not measured: always 0.
double system_swap_mib(void);

#ifdef __cplusplus
}

static_assert(sizeof(expert_stream_stats) == 96, "expert_stream_stats is a fixed 96-byte record");
static_assert(offsetof(expert_stream_stats, active) == 0);
static_assert(offsetof(expert_stream_stats, handles_passed) == 4);
static_assert(offsetof(expert_stream_stats, bytes_read) == 8);
static_assert(offsetof(expert_stream_stats, experts_read) == 16);
static_assert(offsetof(expert_stream_stats, read_batches) == 24);
static_assert(offsetof(expert_stream_stats, cache_hits) == 32);
static_assert(offsetof(expert_stream_stats, cache_misses) == 40);
static_assert(offsetof(expert_stream_stats, pct_served) == 48);
static_assert(offsetof(expert_stream_stats, slab_mib) == 56);
static_assert(offsetof(expert_stream_stats, last_mib_s) == 64);
static_assert(offsetof(expert_stream_stats, avg_mib_s) == 72);
static_assert(offsetof(expert_stream_stats, reserved) == 80);
static_assert(offsetof(expert_stream_stats, working_set_mib) == 88);
#endif
