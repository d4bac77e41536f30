// The architectures are those of libllama 0.7.0 whose graph builders hold the
// assertions: "n_embd_head == n_rot", and "n_embd_head == n_embd_head_k" or
// "n_embd_head_v == n_embd_head_k". The partial-rotary families (gptneox,
// stablelm, phi2, chatglm, glm4, deepseek2 ...) assert no rotary width and
// are absent from the first table. An architecture that builds another's
// graph (granitemoe and minicpm build granite's, llama-embed llama's, phimoe
// phi3's) holds its assertions and is listed under its own name, since the
// file names only that one. deepseek2 (with mistral4 and deepseek2-ocr) and
// deepseek4 assert equal widths only on some paths, and their real files
// have key and value heads of different widths; gemma4's loader reports
// unequal widths itself. They are left to the library.
#include "loading/architecture-asserts.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::string_view kFullRotary[] = {
    "apertus", "arcee", "arctic", "baichuan", "chameleon", "codeshell", "cogvlm", "cohere2moe", "dbrx", "deci",
    "deepseek", "dots1", "dream", "ernie4_5", "ernie4_5-moe", "exaone", "exaone-moe", "exaone4", "falcon",
    "granite", "granite_swa", "granitemoe", "graniteswitch", "grok", "grovemoe", "hunyuan-dense", "hunyuan-moe",
    "hunyuan_vl", "hy_v3", "internlm2", "jais2", "llada", "llada-moe", "llama", "llama-embed", "llama4",
    "maincoder", "maion-coder", "mellum", "minicpm", "mistral3", "olmo", "olmo2", "olmoe", "orion", "paddleocr",
    "pangu-embedded", "plamo", "pockettts", "qwen2", "qwen2moe", "qwen2vl", "qwen3", "qwen3moe", "qwen3tts",
    "qwen3vl", "qwen3vlmoe", "rnd1", "seed_oss", "smallthinker", "smollm3", "starcoder2", "talkie",
    "vllm-decision2", "xverse",
};

constexpr std::string_view kEqualHeadWidths[] = {
    "afmoe", "apertus", "arcee", "arctic", "baichuan", "bailingmoe2", "bert", "bitnet", "bloom", "chameleon",
    "chatglm", "clef", "codeshell", "cogvlm", "cohere2", "cohere2moe", "command-r", "dbrx", "deci", "deepseek",
    "dflash", "dots1", "dream", "eagle3", "ernie4_5", "ernie4_5-moe", "eurobert", "exaone", "exaone-moe",
    "exaone4", "falcon", "glm4", "glm4moe", "gpt2", "gptneox", "granite", "granite_swa", "granitehybrid",
    "granitemoe", "graniteswitch", "grok", "grovemoe", "hunyuan-dense", "hunyuan-moe", "hunyuan_vl", "hy_v3",
    "internlm2", "jais", "jais2", "jina-bert-v2", "jina-bert-v3", "k2-horizon", "laguna", "llada", "llada-moe",
    "llama", "llama-embed", "llama4", "maincoder", "maion-coder", "maple", "mellum", "minicpm", "minimax-01",
    "minimax-m2", "minimax-m3", "mistral3", "modern-bert", "mpt", "muse-glimmer", "nanbeige", "nemotron",
    "nemotron_h", "nemotron_h_moe", "neo-bert", "nomic-bert", "nomic-bert-moe", "olmo", "olmo2", "olmoe",
    "openelm", "orion", "paddleocr", "pangu-embedded", "phi2", "phi3", "phimoe", "plamo", "pockettts", "qwen",
    "qwen2", "qwen2moe", "qwen2vl", "qwen3", "qwen35", "qwen35moe", "qwen3moe", "qwen3next", "qwen3tts",
    "qwen3vl", "qwen3vlmoe", "qwen4exp", "refact", "rnd1", "seed_oss", "smallthinker", "smollm3", "spark2_5",
    "stablelm", "starcoder", "starcoder2", "t5", "t5encoder", "talkie", "vllm-decision2", "xverse",
};

// Architectures whose sliding-window layers come from the file's pattern.
constexpr std::string_view kSlidingWindowLayer[] = {"granite_swa"};

template <size_t N>
bool holds(const std::string_view (&table)[N], std::string_view arch) {
    return std::find(std::begin(table), std::end(table), arch) != std::end(table);
}

}  // namespace

bool arch_asserts_full_rotary(std::string_view arch) { return holds(kFullRotary, arch); }
bool arch_asserts_equal_head_widths(std::string_view arch) { return holds(kEqualHeadWidths, arch); }
bool arch_asserts_sliding_window_layer(std::string_view arch) { return holds(kSlidingWindowLayer, arch); }
