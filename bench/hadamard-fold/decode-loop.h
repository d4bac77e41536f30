// One model with its context, decoding greedily through llama.h.
#pragma once

#include <llama.h>

#include <string>

class decode_loop {
public:
    decode_loop(const std::string & path, int threads);
    ~decode_loop();
    decode_loop(const decode_loop &)             = delete;
    decode_loop & operator=(const decode_loop &) = delete;

    bool ready() const { return ctx_ != nullptr; }
    // Prefills prompt from an empty cache, then decodes n tokens one by one;
    // returns the decode rate in tokens per second (0 on failure).
    double tokens_per_s(const std::string & prompt, int n);

private:
    llama_model *   model_ = nullptr;
    llama_context * ctx_   = nullptr;
};
