// Tokenising and padding shared by the multi-sequence turns.
#pragma once

#include <llama.h>

#include <string>
#include <vector>

// 0 tokens in out; -1 the text gives no tokens; -2 filling the buffer failed.
// special: add and parse special tokens.
int32_t tokenize_text(const llama_vocab * vocab, const std::string & text, bool special, std::vector<llama_token> & out);

// The token that pads a short prefix: the newline token, else the blank
// token, else own_first (a vocabulary may lack both).
llama_token pad_token(const llama_vocab * vocab, llama_token own_first);

// Tokenises each text without special tokens (one giving none becomes the pad
// token) and left-pads all to the longest length. False when a fill failed.
bool padded_prefixes(const llama_vocab * vocab, const std::vector<std::string> & texts,
                     std::vector<std::vector<llama_token>> & out);
