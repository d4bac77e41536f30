#pragma once

#include <string_view>

// A chat template the generator can store as tokenizer.chat_template.
struct fixture_chat_template {
    std::string_view name;
    std::string_view text; // Jinja text; empty for "none" (no key is written)
};

// nullptr when the name is unknown
const fixture_chat_template * fixture_chat_template_find(std::string_view name);

// comma-separated names, for usage messages
std::string_view fixture_chat_template_names();
