#pragma once

#include <atomic>
#include <future>

#include "shell/session/chatsessionstore.h"

// Holds every session restore in its decode from construction until
// release() (or destruction): a test sees what goes on beside a restore
// that takes long to read.
class HeldDecode
{
public:
    HeldDecode()
        : m_released(m_release.get_future().share())
    {
        setSessionDecodeSeam([this, released = m_released](const std::atomic<bool> &) {
            m_held = true;
            released.wait();
        });
    }
    ~HeldDecode()
    {
        release();
        setSessionDecodeSeam({});
    }
    HeldDecode(const HeldDecode &) = delete;
    HeldDecode &operator=(const HeldDecode &) = delete;

    // A restore has reached its decode and waits there.
    bool holds() const { return m_held.load(); }
    void release()
    {
        if (m_released.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            m_release.set_value();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    std::atomic<bool> m_held = false;
};
