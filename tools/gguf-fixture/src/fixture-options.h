#pragma once

#include "ggml.h"
#include "hadamard-fold.h"

#include <cstdint>
#include <string>
#include <vector>

enum fixture_kind {
    FIXTURE_KIND_DENSE,     // llama architecture, one FFN per layer
    FIXTURE_KIND_MOE,       // qwen3moe, separate gate/up/down expert tensors
    FIXTURE_KIND_MOE_FUSED, // granite_swa, one fused gate-up expert tensor per layer
};

// Everything that decides the bytes of a generated file.
struct fixture_options {
    fixture_kind kind = FIXTURE_KIND_DENSE;
    std::string  out_path;
    std::string  vocab_path;             // a vocabulary file, or a built-in name (spm, bpe)
    std::string  chat_template = "none";
    std::string  name = "corvane-fixture";

    uint32_t n_layer      = 2;
    uint32_t n_embd       = 64;
    uint32_t n_ff         = 128; // dense FFN width, or the width of one expert
    uint32_t n_head       = 4;
    uint32_t n_head_kv    = 2;
    uint32_t n_expert     = 8;
    uint32_t n_expert_used = 2;
    uint32_t n_ctx_train  = 2048;

    ggml_type weight_type = GGML_TYPE_F32; // the 2-D and 3-D weights; norms and the router stay F32
    bool      tied_output = true;          // no output.weight: the head reuses token_embd
    bool      chat_tokens = false;         // append the template's markers to the vocabulary as tokens
    uint64_t  min_size = 0;                // pad the file to at least this many bytes
    uint64_t  seed = 1;
    bool      gguf_v1 = false;             // write a version-1 file instead of a model
    fixture_fold fold;                     // Hadamard folding and its unfolded twin
    float     router_skew = 0.0f;          // MoE: Zipf-like exponent of expert popularity (0: even)
};

// Parses the command line (without argv[0]) into opts. Later options override
// earlier ones, so "--preset X --type q8_0" changes one field of a preset.
// On error returns false and sets error.
bool fixture_options_parse(const std::vector<std::string> & args, fixture_options & opts, std::string & error);

// Checks the combination (divisibility by quantisation blocks, head counts ...).
bool fixture_options_validate(const fixture_options & opts, std::string & error);

std::string fixture_usage();
