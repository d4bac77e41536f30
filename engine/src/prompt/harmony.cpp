/*
 * Writes a conversation as harmony text. harmony_build_prompt starts with harmony_system_header,
 * folds a leading system or developer message and extra into one developer block, then appends the
 * remaining messages in order and leaves the assistant turn open. harmony_template_detect tells
 * from a template's markers whether the format applies.
 */
#include "prompt/harmony.h"

#include "prompt/text-ops.h"
#include "vault/hidden-texts.h"

#include <algorithm>
#include <cstring>

namespace {
// The format's published default identity sentence.
constexpr const char * kIdentity = "You are ChatGPT, a large language model trained by OpenAI.";

constexpr const char * kDeveloperOpen        = "<|start|>developer<|message|># Instructions\n\n";
constexpr const char * kDeveloperMessageOpen = "<|start|>developer<|message|>";
constexpr const char * kUserOpen             = "<|start|>user<|message|>";
constexpr const char * kEnd                  = "<|end|>";
constexpr const char * kAssistantOpen        = "<|start|>assistant";

bool is_system_role(const std::string & role) {
    return role == "system" || role == "developer";
}
}  // namespace

std::string harmony_system_header(const std::string & reasoning_level) {
    std::string out = "<|start|>system<|message|>";
    out += kIdentity;
    out += "\nKnowledge cutoff: 2024-06\n\nReasoning: ";
    out += reasoning_level;
    out += "\n\n# Valid channels: analysis, final. Channel must be included for every message.<|end|>";
    return out;
}

std::string harmony_build_prompt(const std::vector<std::string> & roles, const std::vector<std::string> & contents,
                                 size_t count, const std::string & extra, const std::string & reasoning_level) {
    // Roles and contents are read in pairs, so count is cut to the shorter vector: 5 asked with 4
    // roles and 3 contents gives 3.
    count = std::min({count, roles.size(), contents.size()});
    std::string developer;
    size_t first = 0;
    if (count > 0 && is_system_role(roles[0])) {
        developer = contents[0];
        // The loop below starts after this message, which would otherwise appear twice.
        first = 1;
    }
    if (!extra.empty()) {
        if (!developer.empty()) {
            developer += "\n\n";
        }
        developer += extra;
    }

    std::string out;
    out.reserve(1024);
    out += harmony_system_header(reasoning_level);
    // With neither a leading message nor extra, the block is left out rather than written empty.
    if (!developer.empty()) {
        out += kDeveloperOpen;
        out += developer;
        out += kEnd;
    }
    for (size_t i = first; i < count; ++i) {
        if (roles[i] == "assistant") {
            out += hidden_text(HIDDEN_K45_FINAL_AFTER_START);
            // Past answers go back without their reasoning blocks.
            out += strip_think(contents[i]);
        } else if (is_system_role(roles[i])) {
            // A later system message keeps its place in the conversation and gets no Instructions
            // heading.
            out += kDeveloperMessageOpen;
            out += contents[i];
        } else {
            // Any other role, an unknown one included, is written as a user message.
            out += kUserOpen;
            out += contents[i];
        }
        out += kEnd;
    }
    out += kAssistantOpen;
    return out;
}

bool harmony_template_detect(const char * chat_template) {
    return chat_template != nullptr && std::strstr(chat_template, "<|start|>") != nullptr &&
           std::strstr(chat_template, "<|channel|>") != nullptr;
}
