// Rendering a chat through the model's own chat template.
#pragma once

#include <llama.h>

#include <string>
#include <vector>

// The prompt rendered by the model's template with the assistant opening
// added; ChatML when the model has no usable template. size_hint sizes the
// first rendering buffer (2 * hint + 512 bytes).
std::string chat_template_apply(const llama_model * model, const std::vector<llama_chat_message> & messages,
                                int size_hint);

// The ChatML rendering of messages, ending with the assistant opening.
std::string chatml_render(const std::vector<llama_chat_message> & messages);
