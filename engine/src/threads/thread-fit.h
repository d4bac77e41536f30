// How many of a context's compute threads work in a turn, as plain functions
// of the machine's state and the model's size.
#pragma once

#include <cstdint>
#include <vector>

// Weight bytes a thread should have to itself in each token: with less, the
// hand-over after every graph node costs more than the split saves.
inline constexpr uint64_t kWeightBytesPerThread = 2ull << 20;

struct machine_load {
    int32_t usable_threads = 1;   // hardware threads this process may run on
    int32_t processors     = 1;   // processors of the whole machine
    int32_t busy_elsewhere = -1;  // tasks ready to run besides the caller; -1: unknown
};

// The load from a few readings of the machine's runnable tasks, each of which
// counts the reading thread itself: the least of them, less that thread.
// Unknown when there is no reading or one failed (a negative reading).
machine_load machine_load_from_readings(int32_t usable_threads, int32_t processors,
                                        const std::vector<int32_t> & runnable_readings);

// One thread per kWeightBytesPerThread of weights, at least 1.
int32_t threads_for_model(uint64_t weight_bytes);

// Processors no other task wants right now, at least 1 and at most the usable
// threads (all of them when the load is unknown).
int32_t free_processors(const machine_load & load);

// The threads that work in a turn: the context's own count (what its load
// resolved), fewer for a small model, and no more than the processors free.
// At least 1.
int32_t working_threads(int32_t context_threads, const machine_load & load, uint64_t weight_bytes);
