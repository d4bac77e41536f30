/*
 * Builds the text that the channels of a branch turn continue, in one of two ways. The harmony
 * path formats the chat itself and ends inside an opened final channel; the templated path puts
 * the shared instruction into the system message and leaves the layout to the renderer it is
 * given. Both work on their own copy of the chat, so the caller's messages stay unchanged, and
 * both place an exact value from the analysis ahead of the answer.
 */
#include "branches/branch-prompt.h"

#include "prompt/harmony.h"
#include "prompt/text-ops.h"
#include "vault/hidden-texts.h"

namespace {

const std::string k_base_instruction =
    "Complete the opening phrase in ONE concise, self-contained sentence of 12 to 18 words that directly states "
    "the core insight and ends with a period. Never use Markdown tables, bullet lists, or parenthetical asides.";
const std::string k_think_exact = "Complete the opening phrase in ONE concise sentence (12-18 words). Exact verified value: ";
const std::string k_think_plain =
    "Complete the opening phrase in ONE concise, self-contained sentence of 12 to 18 words ending with a period.";
const std::string k_exact_value_opening = "Exact verified value: ";

}  // namespace

std::string branch_instruction(const char * cue) {
    std::string out = k_base_instruction;
    if (cue != nullptr && cue[0] != '\0') {
        out += "\n";
        out += cue;
    }
    return out;
}

std::string branch_harmony_prompt(std::vector<chat_message> chat, const ch1_result & analysis) {
    // A chat of a single message keeps it even if it is a system message, so the prompt is not
    // built from an empty chat.
    if (chat.size() >= 2 && (chat[0].role == "system" || chat[0].role == "developer")) {
        chat.erase(chat.begin());
    }
    std::vector<std::string> roles, contents;
    for (const auto & m : chat) {
        roles.push_back(m.role);
        contents.push_back(m.content);
    }
    std::string prompt = harmony_build_prompt(roles, contents, chat.size(), "", "low");
    prompt += hidden_text(HIDDEN_H30_ANALYSIS_OPEN);
    if (analysis.exact) {
        prompt += k_exact_value_opening + analysis.explanation + ".";
    }
    prompt += hidden_text(HIDDEN_H52_FINAL_OPEN);
    return prompt;
}

std::string branch_templated_prompt(std::vector<chat_message> chat, const std::string & instruction,
                                    const ch1_result & analysis, bool thinking, const llama_model * model,
                                    chat_renderer render) {
    // Reasoning is stripped from earlier assistant messages but not from the last message. Writing
    // the bound as i + 1 also keeps an empty chat from wrapping the unsigned size.
    for (size_t i = 0; i + 1 < chat.size(); ++i) {
        if (chat[i].role == "assistant") {
            chat[i].content = strip_think(chat[i].content);
        }
    }
    if (!chat.empty() && chat[0].role == "system") {
        chat[0].content += "\n\n" + instruction;
    } else {
        chat.insert(chat.begin(), {"system", hidden_text(HIDDEN_H58_BRANCH_SYSTEM) + instruction});
    }
    // These entries only point into the strings of chat, so chat must not be changed from here
    // until render has returned.
    std::vector<llama_chat_message> messages;
    int size_hint = 256;
    for (const auto & m : chat) {
        messages.push_back({m.role.c_str(), m.content.c_str()});
        // The hint allows 32 extra bytes for each message on top of the base 256: one message with
        // a 4-byte role and 100 bytes of content gives 256 + 136 = 392.
        size_hint += static_cast<int>(m.role.size() + m.content.size() + 32);
    }
    std::string prompt = render(model, messages, size_hint);
    // The reasoning is written out and closed in advance, so generation starts directly with the
    // answer. When the rendered prompt already has an opening tag, only the text and the closing
    // tag follow.
    if (thinking) {
        const std::string x = analysis.exact ? k_think_exact + analysis.explanation + "." : k_think_plain;
        if (prompt.find("<think>") != std::string::npos) {
            prompt += x + "\n</think>\n\n";
        } else {
            prompt += "<think>\n" + x + "\n</think>\n\n";
        }
    }
    return prompt;
}
