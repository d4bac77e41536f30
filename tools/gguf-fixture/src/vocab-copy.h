#pragma once

#include <cstdint>
#include <string>

struct gguf_context;

// Copies every tokenizer.* key of the vocabulary file at vocab_path into dst,
// except tokenizer.chat_template (the generator chooses its own).
// Sets n_vocab to the token count. Returns false and sets error on failure.
bool fixture_copy_vocab(const std::string & vocab_path, gguf_context * dst, uint32_t & n_vocab, std::string & error);
