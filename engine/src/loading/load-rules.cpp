/*
 * Turns stored settings into load parameters through functions that share no state.
 */
#include "loading/load-rules.h"

#include <algorithm>

bool load_streams_experts(int32_t offload_mode, uint64_t expert_bytes) {
    switch (offload_mode) {
        case 1: return expert_bytes > 0;
        case 2: return expert_bytes >= kStreamLargeExpertBytes;
        default: return false;
    }
}

int32_t load_gpu_layers(int32_t setting, bool gpu_present, bool streaming) {
    // A negative setting means automatic: 99 layers with a GPU, none without one. Streaming forces
    // 0 in either case.
    if (setting < 0) {
        return (gpu_present && !streaming) ? 99 : 0;
    }
    return streaming ? 0 : setting;
}

int32_t load_threads(int32_t n_threads, int32_t hardware_threads) {
    if (n_threads < 1) {
        return std::min(std::max(hardware_threads, 1), 8);
    }
    return std::min(n_threads, 16);
}

int32_t load_main_ctx(int32_t n_ctx) {
    return n_ctx < 4096 ? 4096 : n_ctx;
}

int32_t load_secondary_ctx(int32_t n_ctx) {
    return n_ctx < 2048 ? 2048 : n_ctx;
}

uint64_t load_slab_budget_bytes(int32_t slab_budget_mib) {
    // Multiplied in 64 bits: 4096 MiB gives 4294967296, which 32 bits cannot hold.
    return slab_budget_mib < 1 ? 0 : static_cast<uint64_t>(slab_budget_mib) * 1048576ull;
}
