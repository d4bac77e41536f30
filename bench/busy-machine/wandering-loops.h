// The third phase's background load: a few busy loops that start and stop at
// random while the rounds run, as other programs on a desktop do. Seeded, so
// that a run can be repeated; the seed and what the loops did are printed.
#pragma once

#include "busy-loops.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class wandering_loops {
public:
    // `most` loops (each stopped or running) in sessions of their own; every
    // 0.3 to 3 s a random count of them from `least` to `most` runs.
    wandering_loops(int least, int most, uint32_t seed);
    ~wandering_loops();
    wandering_loops(const wandering_loops &)             = delete;
    wandering_loops & operator=(const wandering_loops &) = delete;

    bool ready() const { return m_ready; }
    // "N changes, running least..most, on average A"
    std::string summary() const;

private:
    void run(uint32_t seed);

    busy_loops        m_loops;
    int               m_least, m_most;
    bool              m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int>  m_changes{0};
    std::atomic<long> m_running_ms{0}, m_total_ms{0};  // loop-milliseconds, milliseconds
    std::thread       m_thread;
};
