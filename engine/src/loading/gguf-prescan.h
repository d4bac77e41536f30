// One pass over a GGUF file's metadata (no tensor data) that finds the MoE
// expert tensors, the dense ranges and the per-layer expert triples.
#pragma once

#include "loading/hadamard-keys.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct gguf_byte_range {
    uint64_t offset;  // absolute file offset of the tensor data
    uint64_t bytes;
};

// (offset, per-expert slice) of one expert tensor; zero where absent.
struct gguf_expert_slice {
    uint64_t offset = 0;
    uint64_t slice  = 0;
};

struct gguf_layer_experts {
    gguf_expert_slice gate, up, down, gate_up;
};

inline constexpr int kPrescanMaxLayers = 512;

struct gguf_prescan {
    std::vector<gguf_byte_range> expert_ranges;  // file tensor order
    std::vector<gguf_byte_range> dense_ranges;   // non-empty, token_embd.weight left out
    uint64_t expert_bytes      = 0;
    uint64_t dense_bytes       = 0;              // token_embd.weight included
    int64_t  max_experts       = 0;
    uint64_t max_slice         = 0;
    int64_t  expert_used_count = 0;              // 0 when the file gives none
    std::array<gguf_layer_experts, kPrescanMaxLayers> layers{};
    // Why the inference library must not see the file: it would abort the
    // process on it (empty when the file passes every check).
    std::string refusal;
    // The Hadamard folding the file declares, and the message of the first
    // check it fails (empty when valid or absent): such a file is not loadable.
    hadamard_plan hadamard;
    std::string   hadamard_error;
};

// Fills out from the file at path; false (out left empty) when its metadata
// cannot be read.
bool gguf_prescan_file(const char * path, gguf_prescan & out);

// The per-tensor rule, apart so that it can be checked without files: adds one
// tensor of name, dims ne[0..3], size and absolute offset.
void gguf_prescan_add_tensor(gguf_prescan & scan, const char * name, const int64_t * ne, uint64_t size,
                             uint64_t offset);
