#pragma once

// A guess at the next layer's experts before its router runs: the next
// layer's router weights applied to this layer's router input. The hidden
// state changes little from one layer to the next, so the guess is often
// right, and the guessed experts' reads are in flight while this layer
// computes.

#include <cstdint>
#include <vector>

struct ggml_tensor;

// At a layer's computed top-k node (single-token steps only): learns this
// layer's router as the one that follows the previous layer's, and fills
// `next` with the guessed experts of the layer that follows this one,
// ascending; empty when that router is not known yet, the batch has more
// than one token, or the router's shape or type cannot be read.
void router_lookahead_on_topk(const ggml_tensor * topk, std::vector<int32_t> & next);

// Forgets every router (the model's weights may go away).
void router_lookahead_reset();
