/*
 * Holds the fixed lists of values that mutations pick from at random, and hands each out as a
 * read-only span. The arrays are constants that live for the whole run, so the spans stay valid.
 * Picks go by index, so adding or reordering values changes which file a given seed produces. A
 * size larger than its list would silently add zero or empty items.
 */
#include "gguf-mutation-tables.h"

#include <array>
#include <limits>

namespace mutation_tables {

namespace {

// Stored as 64 bits and cut to the field's width when written: 0x100000000 becomes 0 in a 32-bit
// field.
constexpr std::array<uint64_t, 22> kIntegerEdges = {
    0, 1, 2, 3, 7, 0xFF, 0x7F, 0x80, 0xFFFF, 0x8000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
    0x100000000ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 1000000, 65536, 513, 4097,
};

constexpr double kInf = std::numeric_limits<double>::infinity();
// 1e-45 rounds to the smallest subnormal float, 3.4e38 lies just below the largest float, and
// 1e300 is finite only as a double.
constexpr std::array<double, 14> kFloatEdges = {
    std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, -1.0, -1e-6, 0.0, -0.0, 1e-45, 1e-30, 1e30, 3.4e38,
    -3.4e38, 1e300, 0.5,
};

// Used both as field values and as lengths of per-layer arrays; neighbours such as 31, 32 and 33
// catch sizes that are off by one.
constexpr std::array<uint32_t, 22> kSmallCounts = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 15, 16, 17, 24, 31, 32, 33, 48, 64, 96, 128, 1024,
};

constexpr std::array<std::string_view, 12> kTokenizerModels = {
    "none", "no_vocab", "llama", "gpt2", "bert", "t5", "rwkv", "plamo2", "", "LLAMA", "gpt", "\xff\xfe",
};

constexpr std::array<std::string_view, 10> kTokenizerPres = {
    "default", "llama3", "qwen2", "gpt-2", "deepseek-llm", "tekken", "smollm", "", "no-such-pre", "chatglm-bpe",
};

constexpr std::array<std::string_view, 26> kArchitectures = {
    "llama", "qwen3moe", "granite_swa", "granite", "granitemoe", "qwen3", "qwen2", "qwen2moe", "olmoe", "mistral3",
    "gpt-oss", "phi3", "gemma", "gemma3", "stablelm", "gptneox", "deepseek2", "bert", "t5", "mamba", "rwkv6",
    "falcon", "starcoder2", "no-such-architecture",
    // names that build another architecture's graph (granite's, llama's)
    "minicpm", "llama-embed",
};

// The flag decides whether a mutation writes the key as F32 or as U32.
constexpr std::array<arch_key, 30> kArchKeys = {{
    {"context_length", false},
    {"embedding_length", false},
    {"block_count", false},
    {"feed_forward_length", false},
    {"expert_feed_forward_length", false},
    {"attention.head_count", false},
    {"attention.head_count_kv", false},
    {"attention.key_length", false},
    {"attention.value_length", false},
    {"attention.key_length_swa", false},
    {"attention.value_length_swa", false},
    {"rope.dimension_count", false},
    {"rope.dimension_count_swa", false},
    {"expert_count", false},
    {"expert_used_count", false},
    {"expert_shared_count", false},
    {"expert_group_count", false},
    {"expert_group_used_count", false},
    {"leading_dense_block_count", false},
    {"attention.sliding_window", false},
    {"vocab_size", false},
    {"attention.layer_norm_rms_epsilon", true},
    {"attention.layer_norm_epsilon", true},
    {"rope.freq_base", true},
    {"rope.scaling.factor", true},
    {"attention.scale", true},
    {"logit_scale", true},
    {"embedding_scale", true},
    {"residual_scale", true},
    {"expert_weights_scale", true},
}};

// The last two are the forms byte-level BPE gives a newline and SentencePiece gives a space.
constexpr std::array<std::string_view, 12> kTokenTexts = {
    "[EMPTY_0]", "[EMPTY_1]", "[EMPTY_13]", "<0x0A>", "\n", "<s>", "</s>", "<unk>", "<|im_end|>", " ", "\xc4\x8a",
    "\xe2\x96\x81",
};

constexpr std::array<int32_t, 11> kTokenTypes = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 255, 1 << 30};

}  // namespace

std::span<const uint64_t> integer_edges() { return kIntegerEdges; }
std::span<const double> float_edges() { return kFloatEdges; }
std::span<const uint32_t> small_counts() { return kSmallCounts; }
std::span<const std::string_view> tokenizer_models() { return kTokenizerModels; }
std::span<const std::string_view> tokenizer_pres() { return kTokenizerPres; }
std::span<const std::string_view> architectures() { return kArchitectures; }
std::span<const arch_key> arch_keys() { return kArchKeys; }
std::span<const std::string_view> token_texts() { return kTokenTexts; }
std::span<const int32_t> token_types() { return kTokenTypes; }

}  // namespace mutation_tables
