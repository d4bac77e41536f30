#pragma once

#include "fixture-options.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;

enum fixture_fill {
    FIXTURE_FILL_ONES,   // norm weights: a neutral scale keeps activations finite
    FIXTURE_FILL_RANDOM, // uniform in [-scale, scale)
};

struct fixture_tensor_spec {
    std::string            name;
    ggml_type              type;
    int                    n_dims;
    std::array<int64_t, 4> ne;
    fixture_fill           fill;
    float                  scale;
};

// The tensors of the architecture that opts.kind names, in file order.
std::vector<fixture_tensor_spec> fixture_layout_tensors(const fixture_options & opts, uint32_t n_vocab);

// general.* and the architecture's hyper-parameter keys.
void fixture_layout_set_keys(const fixture_options & opts, gguf_context * ctx);

// <arch>.vocab_size, known once the vocabulary file is read
void fixture_layout_set_vocab_size(const fixture_options & opts, uint32_t n_vocab, gguf_context * ctx);
