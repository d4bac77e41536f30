// The vadiv.hadamard.* keys of a Hadamard-folded model: read from a file's
// metadata and checked before the inference library sees the file, so that a
// malformed folding fails the load instead of loading with wrong logits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct gguf_context;

// What a valid folding asks the library to build.
struct hadamard_plan {
    size_t forward = 0;  // folded weights (the tied output head included)
    size_t inverse = 0;  // latent lookup tables
    size_t records() const { return forward + inverse; }
};

// Checks the keys in the library's order, with its messages. Without the keys
// the plan stays empty. False sets error to the message of the first failure.
bool hadamard_validate(const gguf_context * ctx, hadamard_plan & plan, std::string & error);

// A weight the library multiplies through its transform-aware products.
bool hadamard_matmul_weight_name(std::string_view name);
