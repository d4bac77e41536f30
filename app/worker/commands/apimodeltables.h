#pragma once

#include <QLatin1StringView>
#include <QStringList>

// Which local model an API alias stands for: alias groups and the stem
// fragments each group prefers, in preference order.
namespace ApiModelTables
{
    using namespace Qt::Literals::StringLiterals;

    inline const QStringList QuickCoderAliases = {u"corvane-coder-quick"_s, u"corvane-coder-7b"_s, u"coder-7b"_s, u"7b"_s};
    inline const QStringList SimpleCoderAliases = {u"corvane-coder-simple"_s, u"corvane-coder-14b"_s, u"coder-14b"_s, u"14b"_s};
    inline const QStringList HeavyCoderAliases = {u"corvane-coder-heavy"_s, u"corvane-coder-30b"_s, u"coder-30b"_s, u"30b"_s};
    // Besides these, any alias that contains the word below picks by request.
    inline const QStringList AutoCoderAliases = {u"corvane-coder"_s, u"coder"_s, u"corvane-auto"_s};
    inline constexpr QLatin1StringView AutoCoderWord = "coder"_L1;
    inline const QStringList ReasoningAliases = {u"corvane-reasoning"_s, u"reasoning"_s};
    inline const QStringList ReflexAliases = {u"corvane-reflex"_s, u"reflex"_s};

    inline const QStringList QuickCoderStems = {
        u"qwen2.5-coder-7b"_s, u"coder-7b"_s, u"qwen2.5-coder-14b"_s, u"qwen3-8b"_s,
        u"qwen3-coder-30b-a3b-instruct-q2_k"_s, u"qwen3-coder-30b"_s,
    };
    inline const QStringList SimpleCoderStems = {
        u"qwen2.5-coder-14b"_s, u"coder-14b"_s, u"qwen3-14b"_s, u"qwen3-coder-30b-a3b-instruct-q2_k"_s,
        u"qwen3-coder-30b"_s, u"qwen2.5-coder-7b"_s, u"coder-7b"_s,
    };
    inline const QStringList HeavyCoderStems = {
        u"qwen3-coder-next"_s, u"qwen3-next-80b"_s, u"qwen3-coder-30b-a3b-instruct-q2_k"_s,
        u"qwen3-coder-30b-a3b-instruct-ud-q2_k"_s, u"qwen3-coder-30b"_s, u"qwen3-coder"_s,
        u"qwen2.5-coder-14b"_s, u"qwen2.5-coder-7b"_s,
    };
    inline const QStringList ReasoningStems = {
        u"gpt-oss-120b"_s, u"qwen3-next-80b"_s, u"qwen3-30b-a3b-thinking"_s, u"qwen3-30b"_s, u"qwen3-8b"_s,
    };
    inline const QStringList ReflexStems = {u"qwen3-8b"_s, u"granite-3.1-3b"_s, u"llama3.2-1b"_s, u"qwen2.5-coder"_s};

    // Small secondary models looked for in the model folder, in this order.
    inline const QStringList SecondaryCandidates = {
        u"qwen2.5-coder-0.5b-instruct-q4_k_m.gguf"_s,
        u"qwen2.5-0.5b-instruct-q4_k_m.gguf"_s,
    };

    // Openings of a message that carries a tool's result back to the model.
    inline const QStringList ToolResultOpenings = {u"<tool_response>"_s, u"Tool result"_s};
}
