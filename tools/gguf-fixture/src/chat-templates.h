#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// A marker of a chat format that --chat-tokens adds to the vocabulary as one token.
struct fixture_chat_token {
    std::string_view text;
    int32_t          type; // llama_token_type: 3 control, 4 user-defined (rendered as text)
};

// A chat template the generator can store as tokenizer.chat_template.
struct fixture_chat_template {
    std::string_view                   name;
    std::string_view                   text;   // Jinja text; empty for "none" (no key is written)
    std::span<const fixture_chat_token> tokens; // the format's markers
};

// nullptr when the name is unknown
const fixture_chat_template * fixture_chat_template_find(std::string_view name);

// comma-separated names, for usage messages
std::string_view fixture_chat_template_names();
