// Loading the main and the secondary model.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "loading/model-load.h"
#include "state/engine-mutex.h"

extern "C" {

int32_t cv_g72_02(const char * gguf_path, int32_t n_ctx, int32_t n_threads, int32_t offload_mode, char * desc_out,
                  int32_t desc_cap, double * stats) {
    if (gguf_path == nullptr || stats == nullptr) {
        return -1;
    }
    return api_guarded(-2, [&] {
        engine_lock lock;
        return engine_load_main(gguf_path, n_ctx, n_threads, offload_mode, desc_out, desc_cap, stats);
    });
}

int32_t cv_g72_03(const char * gguf_path, int32_t n_ctx, int32_t n_threads, char * desc_out, int32_t desc_cap,
                  double * stats) {
    if (gguf_path == nullptr || stats == nullptr) {
        return -1;
    }
    return api_guarded(-2, [&] {
        engine_lock lock;
        return engine_load_secondary(gguf_path, n_ctx, n_threads, desc_out, desc_cap, stats);
    });
}

}  // extern "C"
