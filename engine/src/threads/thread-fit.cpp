/*
 * Works out how many threads a turn may use by taking the smallest of three limits: the context's
 * own count, a share of the model's weights, and the processors left free. The free figure rests
 * on a machine_load, which is built from readings of runnable tasks. It is plain arithmetic
 * without shared state.
 */
#include "threads/thread-fit.h"

#include <algorithm>

namespace {

// Far above any thread count, so that the quotient fits an int32_t.
constexpr uint64_t kThreadsForModelMax = 1024;

}  // namespace

machine_load machine_load_from_readings(int32_t usable_threads, int32_t processors,
                                        const std::vector<int32_t> & runnable_readings) {
    machine_load load;
    load.usable_threads = std::max(usable_threads, 1);
    load.processors     = std::max(processors, 1);
    if (runnable_readings.empty()) {
        return load;
    }
    // A failed reading is negative and so becomes the least: one failure among good readings
    // leaves the load unknown.
    const int32_t least = *std::min_element(runnable_readings.begin(), runnable_readings.end());
    if (least < 0) {
        return load;
    }
    load.busy_elsewhere = std::max(least - 1, 0);  // the reading thread counts itself
    return load;
}

int32_t threads_for_model(uint64_t weight_bytes) {
    return static_cast<int32_t>(std::clamp<uint64_t>(weight_bytes / kWeightBytesPerThread, 1, kThreadsForModelMax));
}

int32_t free_processors(const machine_load & load) {
    const int32_t usable = std::max(load.usable_threads, 1);
    if (load.busy_elsewhere < 0) {
        return usable;
    }
    // With 8 processors and 6 busy, 2 are free; with 10 busy, the -2 is raised to 1.
    return std::clamp(load.processors - load.busy_elsewhere, 1, usable);
}

int32_t working_threads(int32_t context_threads, const machine_load & load, uint64_t weight_bytes) {
    return std::max(std::min({context_threads, threads_for_model(weight_bytes), free_processors(load)}), 1);
}
