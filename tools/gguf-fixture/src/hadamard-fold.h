// Hadamard folding of a generated model: chosen weights are stored rotated
// along their input dimension, block by block with a normalized Sylvester
// (Walsh-Hadamard) matrix after an optional +/-1 sign flip, and the file
// declares it with the vadiv.hadamard.* keys. The same options without the
// folding give the unfolded twin, whose logits the folded model must match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gguf_context;
struct fixture_options;

struct fixture_fold {
    uint32_t    version = 0;       // 0 no folding; 1 plain; 2 tied latent token embedding
    uint32_t    block = 32;        // block size, a power of two
    bool        explicit_signs = false;
    std::string twin_path;         // also write the unfolded twin here
};

// Parses one folding option at args[i] (advancing i past its value). False
// when args[i] is not one; error set when it is one but malformed.
bool fixture_fold_parse(const std::vector<std::string> & args, size_t & i, fixture_fold & fold, std::string & error,
                        bool & handled);

bool fixture_fold_validate(const fixture_options & opts, std::string & error);

// Whether the folding rotates this tensor.
bool fixture_fold_applies(const fixture_options & opts, const std::string & tensor_name);

// Rotates rows of width n_per_row in place (float values before quantisation).
void fixture_fold_rows(const fixture_options & opts, std::vector<float> & values, int64_t n_per_row);

// Writes the vadiv.hadamard.* keys naming every folded tensor.
void fixture_fold_set_keys(const fixture_options & opts, const std::vector<std::string> & folded, gguf_context * ctx);
