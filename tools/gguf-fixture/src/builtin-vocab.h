#pragma once

#include <string_view>

struct gguf_context;

// Vocabularies the generator makes itself, so that no vocabulary file is needed:
//   spm  SentencePiece-style (tokenizer model "llama"), 32,000 tokens laid out as
//        the Llama-2 one is: <unk> <s> </s> at 0-2, the 256 byte tokens at 3-258
//        (so "\n" is 13), then pieces of letters, digits and punctuation.
//   bpe  byte-level BPE (tokenizer model "gpt2"): the 256 byte symbols, merges of
//        letter pairs, and <|endoftext|>, <|im_start|>, <|im_end|> as control tokens.
// Returns a new context holding only tokenizer.* keys, or nullptr for an unknown name.
gguf_context * fixture_builtin_vocab(std::string_view name);

// comma-separated names, for usage messages
std::string_view fixture_builtin_vocab_names();
