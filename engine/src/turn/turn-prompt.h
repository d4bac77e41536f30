// The prompt of a chat turn and the turn fields that go with it: which
// harmony channel the answer starts in, how long the model may think, and
// what text the first piece opens with.
#pragma once

#include "turn/chat-compaction.h"

#include <llama.h>

#include <cstdint>
#include <string>
#include <vector>

// The cue of the analysis export as the turn reads it.
struct turn_cue {
    std::string text;       // without the word-math tag
    bool        word_math = false;
    bool        exact     = false;
};

turn_cue read_turn_cue(const char * cue);

struct turn_plan {
    std::string prompt;
    int32_t     max_tokens      = 0;  // possibly raised for the exact-math turn
    int32_t     harmony_channel = 0;
    int32_t     think_budget    = 0;
    bool        think_open      = false;
    bool        exact_math_turn = false;
    std::string pending_prefix;
};

// For a harmony model: the prompt in the harmony format.
turn_plan plan_harmony_turn(std::vector<chat_message> chat, const turn_cue & cue, int32_t mode, int32_t max_tokens);

// For any other model: the prompt rendered by render (the model's chat
// template); thinking says whether that template opens a think block.
using chat_renderer = std::string (*)(const llama_model * model, const std::vector<llama_chat_message> & messages,
                                      int size_hint);
turn_plan plan_templated_turn(std::vector<chat_message> chat, const turn_cue & cue, int32_t mode, int32_t max_tokens,
                              const llama_model * model, bool thinking, chat_renderer render);
