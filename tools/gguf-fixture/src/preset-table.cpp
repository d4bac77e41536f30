// Small models for tests; each stays a few MB with the default 32,000-token vocabulary.
#include "presets.h"

#include <array>

namespace {

// The size is spelled out and has to follow the list: a larger number would leave entries with
// empty names at the end, a smaller one does not compile. The views point at string literals, so
// they stay valid for the whole run. The Q4_K entry sets both the embedding and the feed-forward
// width to 256, because weight rows are as wide as one or the other and must divide into whole
// blocks of 256.
constexpr std::array<fixture_preset, 16> k_presets = {{
    {"dense-f32",     "--kind dense --type f32",                      "llama, 2 layers, n_embd 64, F32"},
    {"dense-chatml",  "--kind dense --type f32 --template chatml",    "llama, F32, ChatML template"},
    {"dense-think",   "--kind dense --type f32 --template think",     "llama, F32, ChatML + <think> template"},
    {"dense-harmony", "--kind dense --type f32 --template harmony",   "llama, F32, harmony (<|start|>/<|channel|>) template"},
    {"dense-runnable", "--kind dense --type f32 --template chatml --min-size 52428801",
                       "dense-chatml padded just above 52,428,800 bytes"},
    {"dense-chatml-tokens",  "--kind dense --type f32 --template chatml --chat-tokens",
                             "llama, F32, ChatML, <|im_start|>/<|im_end|> as control tokens"},
    {"dense-think-tokens",   "--kind dense --type f32 --template think --chat-tokens",
                             "llama, F32, ChatML + <think>, markers and think tags as tokens"},
    {"dense-harmony-tokens", "--kind dense --type f32 --template harmony --chat-tokens",
                             "llama, F32, harmony, <|start|> <|channel|> <|end|> ... as control tokens"},
    {"moe-chatml-tokens",    "--kind moe --type f32 --template chatml --chat-tokens",
                             "qwen3moe, F32, ChatML markers as control tokens"},
    {"moe-f32",       "--kind moe --type f32 --template chatml",      "qwen3moe, 2 layers, 8 experts / 2 used, F32"},
    {"moe-f16",       "--kind moe --type f16 --template chatml",      "qwen3moe, F16 weights"},
    {"moe-q8_0",      "--kind moe --type q8_0 --template chatml",     "qwen3moe, Q8_0 weights"},
    {"moe-q4_0",      "--kind moe --type q4_0 --template chatml",     "qwen3moe, Q4_0 weights"},
    {"moe-q4_k",      "--kind moe --type q4_k --embd 256 --ff 256 --heads 4 --kv-heads 2 --template chatml",
                      "qwen3moe, Q4_K weights (rows of 256)"},
    {"moe-fused-f32", "--kind moe-fused --type f32 --template chatml", "granite_swa, fused gate-up experts, F32"},
    {"moe-fused-q8_0", "--kind moe-fused --type q8_0 --template chatml", "granite_swa, fused gate-up experts, Q8_0"},
}};

} // namespace

// Compares names exactly, case included, and returns nullptr for an unknown one. The pointer leads
// into the static table, so the caller must not free it.
const fixture_preset * fixture_preset_find(std::string_view name) {
    for (const auto & p : k_presets) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

// Together with the end pointer this gives a half-open range, to be walked with ++ until both are
// equal.
const fixture_preset * fixture_presets_begin() { return k_presets.data(); }
// One past the last entry, begin + 16 here, so it must not be dereferenced.
const fixture_preset * fixture_presets_end() { return k_presets.data() + k_presets.size(); }
