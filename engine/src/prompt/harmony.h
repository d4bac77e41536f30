// Prompts in the harmony chat format, for models whose template uses it.
#pragma once

#include <string>
#include <vector>

// The format's default system message; with level "low" it is the 213-byte
// header that a harmony model's load prefills.
std::string harmony_system_header(const std::string & reasoning_level);

// A harmony prompt of count messages, ending with "<|start|>assistant". A first
// system/developer message and extra (when given) form the developer block.
std::string harmony_build_prompt(const std::vector<std::string> & roles, const std::vector<std::string> & contents,
                                 size_t count, const std::string & extra, const std::string & reasoning_level);

// A chat template in the harmony format names both of these markers.
bool harmony_template_detect(const char * chat_template);
