#pragma once

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

// A step the bridge runs on another thread, held there until the test lets
// it go; counts the calls that reached it. Calls after the first `holding`
// pass at once. A step held on the test's own thread would hang it: it goes
// after a minute then, and the test's checks fail.
class HeldStep
{
public:
    explicit HeldStep(int holding = INT_MAX)
        : m_holding(holding)
    {
    }

    void enter()
    {
        std::unique_lock lock(m_mutex);
        if (++m_entered > m_holding)
            return;
        (void)m_opened.wait_for(lock, std::chrono::minutes(1), [this] { return m_open; });
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    int entered()
    {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    const int m_holding;
    bool m_open = false;
    int m_entered = 0;
};
