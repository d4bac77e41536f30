// The one prompt every channel of the branch turn continues.
#pragma once

#include "ch1-result.h"
#include "turn/chat-compaction.h"
#include "turn/turn-prompt.h"

#include <llama.h>

#include <string>
#include <vector>

// The instruction all channels share, with the cue (when given) on its own line.
std::string branch_instruction(const char * cue);

// Harmony model: the chat in the harmony format (a leading system or
// developer message dropped), the analysis opening, the exact value when the
// analysis found one, and the final-channel opening. The instruction is not used.
std::string branch_harmony_prompt(std::vector<chat_message> chat, const ch1_result & analysis);

// Templated model: the instruction joins the system message (a new one when
// the chat has none), the chat is rendered by render, and a thinking model
// gets a closed think block.
std::string branch_templated_prompt(std::vector<chat_message> chat, const std::string & instruction,
                                    const ch1_result & analysis, bool thinking, const llama_model * model,
                                    chat_renderer render);
