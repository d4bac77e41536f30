#pragma once

// Where the expert and dense tensors of a GGUF model lie in its file.

#include <cstdint>
#include <string>
#include <vector>

struct moe_expert_tensor {
    std::string name;
    int32_t  layer;
    uint64_t file_offset;
    uint64_t size;
    uint64_t slice; // bytes per expert
};

// One layer's expert tensors in the order the stream plans them:
// (gate, up, down), (fused gate-up, down, -), or (up, down, -).
struct moe_layer_triple {
    uint64_t offset[3] = {};
    uint64_t slice[3]  = {};
};

struct moe_dense_range {
    uint64_t file_offset;
    uint64_t size;
};

struct moe_model_layout {
    std::vector<moe_expert_tensor> experts;
    std::vector<moe_layer_triple>  layers;
    std::vector<moe_dense_range>   dense;
    uint64_t largest_slice = 0;
    uint64_t dense_bytes   = 0;
};

// Reads the GGUF header only; false when the file is no GGUF.
bool moe_layout_read(const char * path, moe_model_layout & out);
