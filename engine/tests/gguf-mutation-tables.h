// The values the GGUF mutations draw from: the edges of each number type,
// names the inference library knows, and fields the generator never writes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mutation_tables {

// Integer edges: zero, one, all-ones, sign bits, powers around the limits.
std::span<const uint64_t> integer_edges();
// Float edges: NaN, infinities, negative values, zero of both signs, the
// smallest and largest magnitudes.
std::span<const double> float_edges();
// Plausible but wrong shape values: small counts and head widths.
std::span<const uint32_t> small_counts();

// tokenizer.ggml.model and tokenizer.ggml.pre values, known and unknown.
std::span<const std::string_view> tokenizer_models();
std::span<const std::string_view> tokenizer_pres();
// Architectures of the library, for a file that claims to be another.
std::span<const std::string_view> architectures();

// Keys below the architecture prefix that shape the model, with the type
// they normally have (true: float).
struct arch_key {
    std::string_view suffix;
    bool             is_float;
};
std::span<const arch_key> arch_keys();

// Token texts worth planting: the library's own placeholder for an empty
// token, the newline byte, control markers.
std::span<const std::string_view> token_texts();
// Token type values: the defined ones and some that are not.
std::span<const int32_t> token_types();

}  // namespace mutation_tables
