#pragma once

#include <array>

#include <QLatin1StringView>

// Data read by the model discovery and the coding-request grading.
namespace DiscoveryTables
{
    using namespace Qt::Literals::StringLiterals;

    // A file larger than this (in bytes) can be a real model; smaller ".gguf"
    // files are fixtures, vocabularies or partial downloads.
    inline constexpr qint64 RunnableMinBytesExclusive = 52'428'800;

    // Models a vault name may stand for, looked for next to the vault file.
    inline constexpr std::array<QLatin1StringView, 5> VaultFolderFallbacks = {
        "qwen2.5-coder-7b-instruct-q4_k_m.gguf"_L1,
        "qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"_L1,
        "qwen2.5-0.5b-instruct-q4_k_m.gguf"_L1,
        "qwen2.5-1.5b-instruct-q4_k_m.gguf"_L1,
        "llama3.2-1b-instruct-q4_k_m.gguf"_L1,
    };
    // Then these small ones in the companion app's models folder.
    inline constexpr std::array<QLatin1StringView, 2> VaultPhoneFallbacks = {
        "qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"_L1,
        "qwen2.5-0.5b-instruct-q4_k_m.gguf"_L1,
    };

    // Coding requests: size limits and vocabulary of the three tiers.
    inline constexpr int HeavyMinWords = 35;
    inline constexpr int HeavyMinChars = 260;
    inline constexpr int HeavyMinLines = 6;
    inline constexpr int MediumMaxWords = 14; // more words than this is tier 2
    inline constexpr int MediumMaxLines = 2;  // more lines than this is tier 2

    inline constexpr QLatin1StringView HeavyVocabulary =
        "\\b(architect|3d|webgl|three\\.?js|shader|glsl|vulkan|cuda|ptx|opengl|game engine|physics engine|"
        "compiler|kernel|driver|multi[- ]?file|full[- ]?stack|entire app|complete app|end[- ]?to[- ]?end|"
        "system design|distributed|cryptograph|zero[- ]?copy|o_direct|simd|avx2|neon|i8mm|benchmark|"
        "from scratch|production[- ]?ready|refactor entire|migrate|simulation|raytrac|corvette|3d model)\\b"_L1;
    inline constexpr QLatin1StringView LightVocabulary =
        "\\b(one[- ]?liner|snippet|regex|syntax|quick|typo|format|what does|bash|shell|awk|sed|grep|curl|"
        "git command|rename|command for|how do i run)\\b"_L1;

    // Label of a secondary model loaded through a vault name; the file name
    // follows in parentheses.
    inline constexpr QLatin1StringView VaultSecondaryLabel = "Vault-resolved secondary model"_L1;
}
