// The baseline: the same generation as a plain loop over llama.h calls, on a
// context of its own with the engine's sizes, threads and cache type.
#pragma once

#include "run-timing.h"

#include <llama.h>

#include <string>

struct plain_setup {
    std::string  model_path;
    int32_t      n_ctx     = 0;
    int32_t      n_threads = 0;
    ggml_type    cache_type = GGML_TYPE_F16;
    int32_t      gpu_layers = 0;
    ggml_backend_dev_t * devices = nullptr;  // null-terminated; null: every device the library found
    bool         op_offload = true;
};

class plain_loop {
public:
    explicit plain_loop(const plain_setup & setup);
    ~plain_loop();
    plain_loop(const plain_loop &) = delete;
    plain_loop & operator=(const plain_loop &) = delete;

    bool ready() const { return m_ctx != nullptr; }
    // Templates system + user with the model's chat template, prefills, and
    // emits n_new tokens greedily (no early end, so the counts match).
    bool run(const std::string & system, const std::string & user, int32_t n_new, run_timing & out);
    // The compute threads of the next runs, single token and batch.
    void set_threads(int32_t decode, int32_t batch);

private:
    llama_model *   m_model = nullptr;
    llama_context * m_ctx   = nullptr;
};
