#pragma once

// Pointing an expert product at experts held in slab memory (slab-memory.h).
//
// Before a streamed expert product computes, its weight source is replaced
// by a view of its role's slab region (the weight's type and rows, the slot
// stride as the expert stride, one "expert" per slot), and its id source by
// a tensor of slot numbers in place of expert ids. The stock product then
// multiplies each token with the slots that hold its experts; every other
// node keeps the router's own ids (the weights of each token's experts, any
// per-expert bias), and each output row is computed exactly as before.
//
// A reused graph still holds the sources of its last computation, so every
// expert product is given its own sources back when it is next asked about,
// before anything else looks at it; the views and id tensors are never
// freed, so a node that still names one never points at freed memory.

#include <cstdint>

struct ggml_tensor;

// Puts back the sources this file gave `node`, if it still has them.
void product_sources_restore(ggml_tensor * node);

// The weight view of (layer, role): `weight`'s layout over `slots` experts of
// `stride` bytes from `first_byte`.
ggml_tensor * product_weight_view(int32_t layer, int role, const ggml_tensor * weight, uint8_t * first_byte,
                                  int64_t slots, uint64_t stride);
// The slot ids of a layer: `ids` (the router's top-k view) with each expert
// id e replaced by slot_of[e] (ids outside [0, n_expert) become -1).
ggml_tensor * product_slot_ids(int32_t layer, const ggml_tensor * ids, const int32_t * slot_of, int32_t n_expert);

// How many restores found a node still holding the sources given to it (a
// reused graph); for tests.
uint64_t product_sources_restored();

// Sets node's weight and id sources until the next restore.
void product_sources_install(ggml_tensor * node, ggml_tensor * weight_view, ggml_tensor * slot_ids);
