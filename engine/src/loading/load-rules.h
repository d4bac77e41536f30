// The decisions of a model load, as plain functions of their inputs.
#pragma once

#include <cstdint>

// Expert tensors this large make offload mode 2 stream.
inline constexpr uint64_t kStreamLargeExpertBytes = 1200ull * 1024 * 1024;
// Dense weights up to this size are pre-faulted when streaming.
inline constexpr uint64_t kPinDenseMaxBytes = 4500ull * 1024 * 1024;

// offload_mode 1: any experts; 2: at least 1200 MiB of them; others never.
bool load_streams_experts(int32_t offload_mode, uint64_t expert_bytes);

// The n_gpu_layers of the main model from the stored setting.
int32_t load_gpu_layers(int32_t setting, bool gpu_present, bool streaming);

// Compute threads: n < 1 means the hardware count capped at 8, else n capped at 16.
int32_t load_threads(int32_t n_threads, int32_t hardware_threads);

// Context lengths are raised to 4096 (main) and 2048 (secondary); larger
// values stand (a context the library cannot allocate fails the load with -3).
int32_t load_main_ctx(int32_t n_ctx);
int32_t load_secondary_ctx(int32_t n_ctx);

// The slab budget in bytes for a stored budget in MiB (0 lets the pool choose).
uint64_t load_slab_budget_bytes(int32_t slab_budget_mib);
