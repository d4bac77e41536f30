// Checks on a GGUF file's metadata for what the inference library asserts
// rather than reports: a file that fails one would abort the process during
// the load, at context creation, or at the first tokenisation or decode. Each
// check gives the reason it refuses the file, or an empty string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct gguf_context;

// The shape fields of a file, read under its architecture's prefix. A field
// the file lacks, or holds as another type (which the library refuses on its
// own), stays empty.
struct gguf_shape_fields {
    std::string arch;
    std::optional<int64_t> block_count, embedding_length, head_count, head_count_kv;
    std::optional<int64_t> key_length, value_length, key_length_swa, value_length_swa;
    std::optional<int64_t> rope_dimensions, rope_dimensions_swa;
    std::optional<int64_t> expert_count, expert_groups, expert_groups_used;
    std::vector<int64_t>   expert_used;      // one per layer when the file gives an array
    std::vector<int64_t>   swa_pattern;      // sliding-window flag per layer
    int64_t                expert_tensors = 0;  // experts per *_exps tensor; 0 without such tensors
};

gguf_shape_fields gguf_read_shape_fields(const gguf_context * ctx, int64_t expert_tensors);

// Layers, heads and experts within the library's limits, and consistent
// with each other the way its loader asserts.
std::string model_shape_refusal(const gguf_shape_fields & f);

// Rotary and head widths, and sliding-window layers, as the architecture's
// graph builder asserts them.
std::string model_heads_refusal(const gguf_shape_fields & f);

// A vocabulary the tokenizer can be built from: one there is, with distinct
// token texts, and tokens its type can render.
std::string model_vocabulary_refusal(const gguf_context * ctx);

// Norm epsilons the compute kernels accept.
std::string model_epsilon_refusal(const gguf_context * ctx);

// Tensors of element types the compute kernels take, with their data on the
// grid the library's mapped buffers assert.
std::string model_tensors_refusal(const gguf_context * ctx);

// All of the above in turn: the first reason, or empty.
std::string model_file_refusal(const gguf_context * ctx, int64_t expert_tensors);
