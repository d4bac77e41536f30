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

constexpr std::array<fixture_chat_template, 4> k_templates = {{
    {"chatml", k_chatml},
    {"think", k_think},
    {"harmony", k_harmony},
    {"none", ""},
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
