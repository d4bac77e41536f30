// Shortening a long chat to the few messages a turn needs.
#pragma once

#include <string>
#include <vector>

struct chat_message {
    std::string role;
    std::string content;
};

// True when the last message can stand on its own: long enough and free of
// words that point back into the chat.
bool message_is_self_contained(const std::string & content);

// The chat kept for the prompt: with fewer than 3 messages the chat itself;
// otherwise a leading system/developer message, a compact history and the
// last message.
std::vector<chat_message> compact_chat(const std::vector<chat_message> & chat);
