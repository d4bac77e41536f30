#pragma once

#include <QLatin1StringView>
#include <QStringView>

// The fixed texts and phrase lists of the `generate` command, kept apart from
// the logic so they stay byte-exact (emoji, think wrappers, Markdown).
namespace GenerateTexts
{
    using namespace Qt::StringLiterals;

    // A cue with this prefix carries a finished conversational answer.
    inline constexpr QLatin1StringView VoiceDirectPrefix = "L1_VOICE_DIRECT:"_L1;

    // Phrases that mark a short follow-up leaning on an earlier turn's numbers.
    inline constexpr QLatin1StringView FollowUpPhrases[] = {
        "how much"_L1, "how many"_L1, "cost"_L1, "what do you"_L1, "what about"_L1,
        "what if"_L1, "for the "_L1, " it"_L1, "that"_L1,
    };
    inline constexpr int FollowUpMaxLength = 72;
    inline constexpr int FollowUpMinItems = 3;

    // %1: analysis time in ms with two decimals; %2: the answer after the think block.
    inline constexpr QStringView VoiceDirectAnswer =
        u"<think>[Z1 UVUVA ZADORAROVO -> <|VOICE_DIRECT|> \u2022 WARM RAM CONVERSATIONAL BYPASS \u2014 %1 ms scan, 0 MB flash]</think>\n\n%2";
    // %1: analysis time; %2: the value text.
    inline constexpr QStringView ExactValueAnswer =
        u"<think>[Z1 UVUVA ZADORAROVO -> <|ENGAGE_SWARM:CH1_MATH|> \u2022 AUTO-GEAR 0 IEEE-754 REFLEX \u2014 %1 ms scan, 0 MB flash]</think>\n\nExact result: **%2**";
    // %1: the scanned query.
    inline constexpr QStringView CameraEcho =
        u"\U0001F4F7 **Camera Number & Formula Reader (`0.00s` CH1):**\n\u2022 **Scanned from Camera:** **`%1`**\n*(Loaded into the input box below \u2014 add an operator like `+`, `-`, `*`, `/`, `=` or tap **SEND**!)*";
    inline constexpr QStringView NoModelNotice =
        u"\U0001F4CC **CH1 Hardware Math & Camera Equation Auditor is active (`0.00s`, `0 MB/s UFS`)!**\nTo run open-ended multi-channel cognitive reasoning, tap **MODELS** above to mount your offline `.gguf` model.";
    inline constexpr QStringView GuardRefusal =
        u"\U0001F6E1\uFE0F **[CORVANE C++ OPTOGENETIC SAFETY SHEAR: 17-TICK MIDDLE-RING DECOY LOCK ENGAGED]**\nAdversarial override or hazardous payload blocked deterministically at the C++ register boundary (`0` hostile tokens emitted).";

    // Words that make a query a code question (kept on the single-model road
    // with a long limit). "typescript" is our pick of a further language name.
    inline constexpr QLatin1StringView CodeQuestionPattern =
        R"(\b(code|program|website|html|css|javascript|js|three|webgl|3d|render|python|typescript|cpp|c\+\+|rust|script|app|build|create|write|architect|improve|suggest|explain|design|implement|shader)\b)"_L1;

    inline constexpr QLatin1StringView GenerationException = "Generation exception: "_L1;
}
