/*
 * One worker thread drives the loops: it draws a count and a waiting time from a single seeded
 * generator, switches that many loops on and the rest off, then sleeps. While it sleeps it adds up
 * running time in atomic totals, which summary() may read at any moment. The destructor sets the
 * stop flag and then joins.
 */
#include "wandering-loops.h"

#include <chrono>
#include <cstdio>
#include <random>

wandering_loops::wandering_loops(int least, int most, uint32_t seed)
    : m_loops(most, false), m_least(least), m_most(most) {
    m_ready = m_loops.count() == most;
    if (m_ready) {
        m_thread = std::thread([this, seed] { run(seed); });
    }
}

wandering_loops::~wandering_loops() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void wandering_loops::run(uint32_t seed) {
    std::mt19937                      rng(seed);
    std::uniform_int_distribution<>   count(m_least, m_most);
    std::uniform_int_distribution<>   wait_ms(300, 3000);
    while (!m_stop) {
        const int running = count(rng);
        for (int i = 0; i < m_most; ++i) {
            m_loops.set_running(i, i < running);
        }
        ++m_changes;
        const int ms = wait_ms(rng);
        // Sleeping in 50 ms slices lets the destructor's join return soon; a draw of 320 ms takes
        // seven slices and counts as 350.
        for (int slept = 0; slept < ms && !m_stop; slept += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_running_ms += 50L * running;
            m_total_ms += 50;
        }
    }
}

std::string wandering_loops::summary() const {
    char text[128];
    std::snprintf(text, sizeof text, "%d changes, %d to %d loops running, on average %.2f", m_changes.load(), m_least,
                  m_most, m_total_ms > 0 ? static_cast<double>(m_running_ms) / static_cast<double>(m_total_ms) : 0.0);
    return text;
}
