#pragma once

// Router bias for batches whose rows are styled branches of one answer.
//
// In mode 2 a six-row router ranking becomes one shared ranking of the summed
// scores of rows 0-2, tilted towards experts already held in the slab cache
// or chosen in recent steps (when the bias is enabled); in mode 1 the second
// half of a 2-, 4- or 6-row ranking repeats the first half. The stream's
// evaluation callback applies it to every `ffn_moe_topk-N` it observes,
// before it schedules that layer's reads, so nothing happens while the
// stream is off or refused.
//
// The state is process-wide and unlocked: the engine calls these between
// graph computations, the callback during them.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void    moe_router_bias_set_mode(uint32_t m);  // m < 3, else 0
int32_t moe_router_bias_get_mode(void);
// Slot and turn counters and both histories to zero; flag != 0 also clears
// the statistics and marks and enables the bias, flag 0 disables it.
void    moe_router_bias_reset(int flag);
void    moe_router_bias_next_turn(void);
void    moe_router_bias_apply(float * scores, const float * contrast, int32_t n);
void    moe_router_bias_record(const int32_t * ranked, int32_t n, int32_t k);
// [0] resident selections %, [1] selections outside the top 8, [2] contrast
// adjustments, [3] history adjustments, [4] contrast sum, [5] calls.
void    moe_router_bias_stats(double * out);

// Test switch: layer count and residency from the caller instead of the
// stream (null restores the stream's).
typedef int32_t (*moe_router_bias_layers_fn)(void);
typedef int (*moe_router_bias_resident_fn)(int32_t slot, int32_t expert);
void    moe_router_bias_debug_residency(moe_router_bias_layers_fn layers, moe_router_bias_resident_fn resident);
// Benchmark switch: while set, a reset never enables the bias (the modes
// still merge or mirror rankings), so a run measures the unbiased baseline.
void    moe_router_bias_debug_hold_off(int off);

#ifdef __cplusplus
}
#endif
