#pragma once

#include <array>

#include <QLatin1StringView>
#include <QStringList>
#include <QStringView>

// The fixed texts, word lists and model preferences of the multi-leg command
// (`generate_vesko`), kept apart from its logic so they stay byte-exact.
// The three coder preference lists are shared with the API completion
// (apimodeltables.h).
namespace MultiLegTables
{
    using namespace Qt::Literals::StringLiterals;

    // Words of a code query. Wider than the `generate` command's
    // code-question words (generatetexts.h): it adds function, class, sql and
    // the like and drops create, write, architect and others, so the two stay
    // separate constants. "typescript" is the same further language name.
    inline constexpr QLatin1StringView CodeQueryPattern =
        R"(\b(code|program|website|html|css|javascript|js|three|webgl|3d|render|python|typescript|cpp|c\+\+|rust|script|app|shader|function|class|sql|algorithm|debug|refactor|build|api|regex)\b)"_L1;
    // Words of a deep query (one that is not code).
    inline constexpr QLatin1StringView DeepQueryPattern =
        R"(\b(architect|medical|contraindication|dose|mg|explain|compare|versus|design|security|why|how|analyze|summarize|evaluate|plan|solve|physics|aerospace|max-q|proof|theorem|tradeoff|strategy|diagnos|history|mechanism)\b)"_L1;
    // A query of at least this many words is deep whatever its words.
    inline constexpr int DeepMinWords = 11;

    inline const QStringList DeepReasoningStems = {
        u"gpt-oss-120b"_s, u"qwen3-235b"_s, u"deepseek-r1"_s, u"qwen3-next-80b"_s, u"qwen3-30b-a3b-thinking"_s,
        u"qwen3-30b"_s, u"qwen3-14b"_s, u"qwen3-8b"_s, u"coder-7b"_s,
    };
    inline const QStringList ReflexStems = {
        u"qwen3-8b"_s, u"qwen3-14b"_s, u"qwen3-4b"_s, u"granite-3.1-3b"_s, u"qwen2.5-3b"_s,
        u"coder-7b"_s, u"llama3.2-1b"_s, u"qwen3-30b"_s,
    };

    inline constexpr QStringView QuickCoderTierLabel = u"TIER 1C \u2022 QUICK CODER (7B)";
    inline constexpr QStringView SimpleCoderTierLabel = u"TIER 2C \u2022 SIMPLE CODER (14B)";
    inline constexpr QStringView HeavyCoderTierLabel = u"TIER 3C \u2022 HEAVY CODER (30B)";
    inline constexpr QStringView DeepTierLabel = u"TIER 3 \u2022 DEEP REASONING";
    inline constexpr QStringView ReflexTierLabel = u"TIER 1 \u2022 REFLEX / QUICK";

    // Elastic tier (tier, width) by class.
    inline constexpr int HeavyElasticTier = 3;
    inline constexpr int HeavyElasticWidth = 64;
    inline constexpr int ReflexElasticTier = 1;
    inline constexpr int ReflexElasticWidth = 32;

    // Small secondary models tried when none is loaded, in this order: the
    // model folder and the companion app's folder take turns.
    struct SecondaryCandidate
    {
        bool inPhoneFolder;
        QLatin1StringView fileName;
    };
    inline constexpr std::array<SecondaryCandidate, 4> SecondaryCandidates = {{
        {false, "qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"_L1},
        {true, "qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"_L1},
        {false, "qwen2.5-0.5b-instruct-q4_k_m.gguf"_L1},
        {true, "qwen2.5-0.5b-instruct-q4_k_m.gguf"_L1},
    }};

    inline constexpr QStringView CodingSystemText =
        u"You are an expert standalone Coding Agent. Never refuse feasible programming, web, HTML, Canvas, SVG, or "
        u"WebGL 3D requests. Always produce ONE complete, directly runnable, self-contained implementation with zero "
        u"external CDN dependencies (for browser 3D/web scenes, write full procedural HTML5/Canvas/WebGL geometry and "
        u"lighting inline through </html>; if photorealistic studio CAD assets are not possible in plain code, note "
        u"briefly in one sentence that the geometry is procedurally sculpted and still provide the complete working "
        u"scene).";
    inline constexpr QStringView PlainSystemText =
        u"Provide a clear, thorough, direct, factually grounded answer matching every constraint in the prompt.";

    // The analysis report's label: "VESKO <n>-LEG <word> COUNCIL -> <name>".
    inline constexpr QLatin1StringView LegsWord = "SEQUENTIAL"_L1;
    inline constexpr QLatin1StringView DefaultReconcilerName = "Vesko Reconciler"_L1;

    // Direct answers. Voice: %1 scan ms, %2 the cue's answer.
    inline constexpr QStringView VoiceDirectAnswer =
        u"<think>[VESKO COUNCIL -> Z1 UVUVA ZADORAROVO (<|VOICE_DIRECT|>) \u2022 %1 ms scan, 0 MB disk I/O]</think>\n\n%2";
    // Exact value: %1 legs, %2 scan ms, %3 the cue, %4 the value in full, %5 the value text.
    inline constexpr QStringView ExactValueAnswer =
        u"<think>[VESKO %1-LEG RECONCILER -> CH1 IEEE-754 EXACT HARDWARE MATH LOCK \u2022 %2 ms scan, 0 MB disk I/O]\n"
        u"\u2022 Verified Formula Brief: %3\n\u2022 Full 64-Bit IEEE-754 Value: %4</think>\n\n"
        u"Exact result: **%5**\n\n\u2022 **Full IEEE-754 Precision:** `%4` *(verified in `%2 ms` via CH1 Hardware Math Lock)*";

    // Trace lines. %1: tier label, %2: target name.
    inline constexpr QStringView FlightDeckLine = u"[\U0001F6EB CORVANE FLIGHT DECK \u2022 %1 -> %2]";
    inline constexpr QStringView NegationGuardLine = u"\u2022 CH1 Polarity/Negation Guard: NOT-LOCK ENGAGED";
    inline constexpr QStringView MountingLine = u"\u2022 [FLIGHT DECK MOUNTING \u2022 %1]...";
    inline constexpr QStringView CenterTapLine =
        u"\u2022 [\u26A1 PHANTOM 6-CH RESONANCE VORTEX (LC0 \u21C4 LC+/LC\u2212 | %1)]: Dense->Push-Pull Speculative | "
        u"Cold-MoE->Core-Lock + Triple-LC Vortex + i8mm 2\u00D76";
    inline constexpr QStringView SpoolArmedLine =
        u"\u2022 [TURBO SPOOL ARMED \u2022 %1]: UI feed graphics paused -> Spooling direct in C++ with i8mm + DLSS "
        u"Multi-Token Sweeps";
    // %1 tokens, %2 sweeps, %3 tokens per sweep, %4 rate, %5 slot rate, %6 phase, %7 cancel.
    inline constexpr QStringView PushPullLine =
        u"\u2022 [PUSH-PULL CONSENSUS LOCK]: %1 toks in %2 sweeps (%3x tok/sweep) \u2022 %4 tok/s (%5 slot-tok/s) "
        u"\u2022 Phase Agree %6% \u2022 Diff Cancel %7";
    // %1 tokens, %2 rate, %3 MiB per token, %4 coil evaluations, %5 slot rate,
    // %6 rescues, %7 rescue percent, %8 signed margin, %9 phase.
    inline constexpr QStringView TrunkLine =
        u"\u2022 [CENTER-TAP TRUNK]: %1 tap-toks (%2 tok/s, %3 MB/tok | %4 coil-evals @ %5 ch-tok/s) \u2022 Tap Rescues "
        u"%6 (%7%) \u2022 Signed Margin %8 \u2022 Phase Agree %9%";
    // %1 lock, %2 flips, %3 rejects, %4 beats.
    inline constexpr QStringView VortexText =
        u"LC0 RAM-Lock %1% \u2022 LC+ Push Flips %2 \u2022 LC\u2212 Upstream Rejects %3 \u2022 Anti-Stiction Beats %4";
    inline constexpr QStringView VortexLine = u"\u2022 [TRIPLE-LC VORTEX]: %1";
    // %1 faults, %2 swap, %3 cores, %4 io, %5 plan, %6 evicted, %7 probed.
    inline constexpr QStringView KernelText =
        u"Decode MajFlt %1 \u2022 VmSwap %2 MB \u2022 Active Cores %3/8 \u2022 UFS I/O %4s \u2022 Plan %5s "
        u"\u2022 EvictedBB %6/%7";
    inline constexpr QStringView KernelLine = u"\u2022 [KERNEL HEALTH]: %1";
    // %1 tokens per sweep, %2 rate.
    inline constexpr QStringView PushPullSummary = u"Push-Pull %1x tok/sweep (%2 tok/s)";
    // %1 rescues, %2 tokens, %3 rescue percent, %4 signed margin, %5 MiB per token, %6 vortex text.
    inline constexpr QStringView TrunkSummary = u"Rescues %1/%2 (%3%), Margin %4, %5 MB/tok | %6";

    inline constexpr QLatin1StringView RunComplete = "Flight Deck cartridge run complete."_L1;
    inline constexpr QLatin1StringView MountFailed = "Failed to mount "_L1;
    inline constexpr QLatin1StringView CommandException = "Vesko multi-leg exception: "_L1;
}
