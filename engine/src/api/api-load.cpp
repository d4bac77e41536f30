// Loading the main and the secondary model.
#include "corvane_llama_moe.h"

#include "api/api-guard.h"
#include "devices/device-choice.h"
#include "devices/device-use.h"
#include "loading/model-load.h"
#include "state/engine-mutex.h"
#include "state/engine-state.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Copies at most cap - 1 bytes and always ends them with a zero byte: with a cap of 5, "model"
// becomes "mode", and with a cap of 1 only the terminator is written. A null buffer or a cap below
// 1 is skipped quietly, which makes the text outputs optional.
void write_text(const std::string & text, char * out, int32_t cap) {
    if (out != nullptr && cap > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(cap) - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
}

}  // namespace

extern "C" {

int32_t cv_g72_02(const char * gguf_path, int32_t n_ctx, int32_t n_threads, int32_t offload_mode, char * desc_out,
                  int32_t desc_cap, double * stats) {
    // Arguments are checked before the mutex is taken, so a bad call returns at once even while a
    // long turn is running.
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

// Works with or without a loaded model. Only stats is required, with room for two doubles; either
// text buffer may be null.
int32_t cv_g72_26_devices(char * running_out, int32_t running_cap, char * found_out, int32_t found_cap,
                          double * stats) {
    if (stats == nullptr) {
        return -1;
    }
    return api_guarded(-1, [&] {
        engine_lock lock;
        // Initialisation comes before the device query, because this may be the first export a
        // process calls, ahead of any load.
        engine_init_once();
        // Without a main model the running list is written as an empty string and both layer
        // counts as 0, whatever the device record holds; the list of found devices is filled
        // either way.
        const bool loaded = g_engine.main_model != nullptr;
        const device_use & use = device_use_main();
        write_text(loaded ? use.devices : std::string(), running_out, running_cap);
        write_text(device_names(devices_gpus()), found_out, found_cap);
        stats[0] = loaded ? use.layers_on_device : 0;
        stats[1] = loaded ? use.layers_total : 0;
        return 0;
    });
}

}  // extern "C"
