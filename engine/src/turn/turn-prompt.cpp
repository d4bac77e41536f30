/*
 * Turns a chat and its cue into a turn_plan: the prompt text plus the fields that steer the first
 * tokens. read_turn_cue runs first, and its flags decide which shape the plan takes. One planner
 * then builds the prompt in harmony format and the other through the model's template. Both take
 * the chat by value, so messages they drop or extend change only their own copy.
 */
#include "turn/turn-prompt.h"

#include "prompt/harmony.h"
#include "prompt/text-ops.h"
#include "vault/hidden-texts.h"

#include <algorithm>

namespace {

const std::string k_word_math_tag = "[WORD-MATH-FORMULA]";
const std::string k_exact_cue_tag = "Exact Verified Math";
const std::string k_hint_opening  = "\n\n[Corvane 96B Hardware Brief]: ";
const std::string k_exact_math_instruction =
    "Use consistent units and standard reference values. Write the full calculation as ONE arithmetic expression "
    "using only numbers, + - * / ^ ( ) and pi.\nEXPR: ";
const std::string k_closed_think_short =
    "Cognitive Role \xE2\x80\x94 Quick Direct Answer: Respond directly and concisely in 1-2 complete natural prose "
    "sentences without step-by-step enumerations.";
const std::string k_closed_think_long =
    "Specialist Agent Pass: Output complete, self-contained code or exact technical substance immediately with zero "
    "preamble.";
const std::string k_chatml_tail          = "<|im_end|>\n<|im_start|>assistant\n";
const std::string k_concise_instruction  = "\n\n[Respond directly and concisely in 1-2 complete sentences.]";

constexpr int32_t k_exact_math_think_budget = 28;
constexpr int32_t k_think_budget            = 56;
constexpr int32_t k_exact_math_min_tokens   = 72;
constexpr int32_t k_short_answer_tokens     = 48;

bool starts_with(const std::string & s, const std::string & prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string & s, const std::string & suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap and compare
    // would throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string harmony_prompt(const std::vector<chat_message> & chat, const std::string & level) {
    std::vector<std::string> roles, contents;
    for (const auto & m : chat) {
        roles.push_back(m.role);
        contents.push_back(m.content);
    }
    return harmony_build_prompt(roles, contents, chat.size(), "", level);
}

}  // namespace

// A null cue reads as empty. The exact test looks at the text after the tag and its blanks are
// gone, so a tagged cue can set both flags.
turn_cue read_turn_cue(const char * cue) {
    turn_cue out;
    out.text = cue != nullptr ? cue : "";
    if (starts_with(out.text, k_word_math_tag)) {
        size_t at = k_word_math_tag.size();
        while (at < out.text.size() && (out.text[at] == ' ' || out.text[at] == '\n')) {
            ++at;
        }
        out.text.erase(0, at);
        out.word_math = true;
    }
    out.exact = starts_with(out.text, k_exact_cue_tag);
    return out;
}

// Yields one of three shapes: an exact-math turn that starts inside an expression, a turn whose
// analysis is already written into the prompt, or one where the model continues the analysis
// itself.
turn_plan plan_harmony_turn(std::vector<chat_message> chat, const turn_cue & cue, int32_t mode, int32_t max_tokens) {
    turn_plan plan;
    plan.max_tokens = max_tokens;
    // An exact cue takes precedence over the word-math tag and goes on to the ordinary shapes
    // below.
    if (cue.word_math && !cue.exact) {
        plan.prompt = harmony_prompt(chat, "low") + hidden_text(HIDDEN_H100_EXACT_MATH_OPEN) + k_exact_math_instruction;
        plan.harmony_channel = 1;
        plan.think_budget    = k_exact_math_think_budget;
        plan.exact_math_turn = true;
        // The prompt already ends in "EXPR: ", so the model will not write it again; the prefix
        // supplies it for the output.
        plan.pending_prefix  = "<think>EXPR: ";
        // A request for 48 tokens is raised to 72, while one for 500 stays as it is.
        plan.max_tokens      = std::max(max_tokens, k_exact_math_min_tokens);
        return plan;
    }
    // Two opposed channels argue from the cue alone, without the caller's persona.
    if (mode == 2 && !cue.exact && chat.size() > 1 &&
        (chat[0].role == "system" || chat[0].role == "developer")) {
        // The size test above spares a lone system message, so the chat cannot become empty here.
        chat.erase(chat.begin());
    }
    plan.prompt = harmony_prompt(chat, mode == 0 ? "medium" : "low");
    if (mode == 2 || (mode == 1 && cue.exact)) {
        plan.prompt += hidden_text(HIDDEN_H30_ANALYSIS_OPEN);
        // Only an exact cue is copied between the two hidden texts; otherwise they follow each
        // other directly.
        if (cue.exact) {
            plan.prompt += cue.text;
        }
        plan.prompt += hidden_text(HIDDEN_H52_FINAL_OPEN);
        plan.harmony_channel = 2;
        return plan;
    }
    plan.prompt += hidden_text(HIDDEN_H30_ANALYSIS_OPEN);
    if (!cue.text.empty()) {
        // The cue becomes the start of the analysis, and the space separates it from the model's
        // first word.
        plan.prompt += cue.text + " ";
    }
    plan.harmony_channel = 1;
    plan.think_budget    = mode == 1 ? k_think_budget : 0;
    plan.pending_prefix  = "<think>";
    return plan;
}

turn_plan plan_templated_turn(std::vector<chat_message> chat, const turn_cue & cue, int32_t mode, int32_t max_tokens,
                              const llama_model * model, bool thinking, chat_renderer render) {
    turn_plan plan;
    plan.max_tokens = max_tokens;
    // The last message is left untouched, and writing i + 1 < size() keeps an empty chat from
    // wrapping the bound.
    for (size_t i = 0; i + 1 < chat.size(); ++i) {
        if (chat[i].role == "assistant") {
            chat[i].content = strip_think(chat[i].content);
        }
    }
    if (!cue.text.empty()) {
        const std::string hint = k_hint_opening + cue.text;
        // Only the role "system" counts here: a chat that opens with "developer" gets a new system
        // message in front of it.
        if (chat.empty() || chat[0].role != "system") {
            chat.insert(chat.begin(), {"system", hidden_text(HIDDEN_H43_HINT_SYSTEM) + hint});
        } else {
            chat[0].content += hint;
        }
    }
    std::vector<llama_chat_message> messages;
    int size_hint = 256;
    for (const auto & m : chat) {
        // These entries point into the strings of chat, so chat must not change until render has
        // returned.
        messages.push_back({m.role.c_str(), m.content.c_str()});
        size_hint += static_cast<int>(m.role.size() + m.content.size() + 32);
    }
    plan.prompt = render(model, messages, size_hint);

    if (thinking) {
        if (mode == 1 && !cue.exact) {
            plan.think_open   = true;
            plan.think_budget = k_think_budget;
        } else if (mode == 2 || (mode == 1 && cue.exact)) {
            // A cue comes first; without one, up to 48 tokens selects the short text and 49 or
            // more the long one.
            const std::string think = !cue.text.empty()             ? cue.text
                                      : max_tokens <= k_short_answer_tokens ? k_closed_think_short
                                                                           : k_closed_think_long;
            // If the rendered prompt already contains the opening tag, only the text and the
            // closing tag are added.
            if (plan.prompt.find("<think>") != std::string::npos) {
                plan.prompt += think + "\n</think>\n\n";
            } else {
                plan.prompt += "<think>\n" + think + "\n</think>\n\n";
            }
        }
    } else if (mode == 2 && max_tokens <= k_short_answer_tokens && plan.prompt.size() > k_chatml_tail.size() &&
               ends_with(plan.prompt, k_chatml_tail)) {
        // Inserting before the tail puts the instruction inside the last message, ahead of its end
        // marker, and leaves the assistant opening at the very end.
        plan.prompt.insert(plan.prompt.size() - k_chatml_tail.size(), k_concise_instruction);
    }
    return plan;
}
