// The chat templates the generator can store. Each text carries the markers by
// which libllama recognises its built-in formatting: <|im_start|> selects
// ChatML, <|channel|> selects the gpt-oss (harmony) format.
#include "chat-templates.h"

#include <array>

namespace {

constexpr std::string_view k_chatml =
    "{%- for message in messages -%}"
    "{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>\\n' -}}"
    "{%- endfor -%}"
    "{%- if add_generation_prompt -%}"
    "{{- '<|im_start|>assistant\\n' -}}"
    "{%- endif -%}";

// ChatML whose assistant turn opens with a reasoning block, as reasoning models do.
constexpr std::string_view k_think =
    "{%- for message in messages -%}"
    "{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>\\n' -}}"
    "{%- endfor -%}"
    "{%- if add_generation_prompt -%}"
    "{{- '<|im_start|>assistant\\n<think>\\n' -}}"
    "{%- endif -%}";

constexpr std::string_view k_harmony =
    "{%- for message in messages -%}"
    "{%- if message['role'] == 'assistant' -%}"
    "{{- '<|start|>assistant<|channel|>final<|message|>' + message['content'] + '<|end|>' -}}"
    "{%- else -%}"
    "{{- '<|start|>' + message['role'] + '<|message|>' + message['content'] + '<|end|>' -}}"
    "{%- endif -%}"
    "{%- endfor -%}"
    "{%- if add_generation_prompt -%}"
    "{{- '<|start|>assistant' -}}"
    "{%- endif -%}";

// Control tokens are what libllama treats as special (and, for the end markers,
// as end of generation); the think tags are ordinary added tokens, as reasoning
// models ship them.
constexpr fixture_chat_token k_chatml_tokens[] = {
    {"<|im_start|>", 3},
    {"<|im_end|>", 3},
};

constexpr fixture_chat_token k_think_tokens[] = {
    {"<|im_start|>", 3},
    {"<|im_end|>", 3},
    {"<think>", 4},
    {"</think>", 4},
};

constexpr fixture_chat_token k_harmony_tokens[] = {
    {"<|start|>", 3},
    {"<|message|>", 3},
    {"<|channel|>", 3},
    {"<|constrain|>", 3},
    {"<|end|>", 3},
    {"<|return|>", 3},
    {"<|call|>", 3},
};

constexpr std::array<fixture_chat_template, 4> k_templates = {{
    {"chatml", k_chatml, k_chatml_tokens},
    {"think", k_think, k_think_tokens},
    {"harmony", k_harmony, k_harmony_tokens},
    {"none", "", {}},
}};

} // namespace

const fixture_chat_template * fixture_chat_template_find(std::string_view name) {
    for (const auto & t : k_templates) {
        if (t.name == name) {
            return &t;
        }
    }
    return nullptr;
}

std::string_view fixture_chat_template_names() {
    return "chatml, think, harmony, none";
}
