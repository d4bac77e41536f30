#pragma once

#include "chat-templates.h"

#include <cstdint>
#include <span>
#include <string>

struct gguf_context;

// Copies every tokenizer.* key of the vocabulary file at vocab_path (or of the
// built-in vocabulary of that name, see builtin-vocab.h) into dst,
// except tokenizer.chat_template (the generator chooses its own), and appends
// the extra tokens the vocabulary does not hold yet. Sets n_vocab to the final
// token count. Returns false and sets error on failure.
bool fixture_copy_vocab(const std::string & vocab_path, std::span<const fixture_chat_token> extra_tokens,
                        gguf_context * dst, uint32_t & n_vocab, std::string & error);
