// The one process-wide mutex of the engine. Not recursive: a relock by the
// owning thread, like any other failure of the mutex, ends the process rather
// than deadlocking or silently succeeding.
#pragma once

void engine_mutex_lock();
void engine_mutex_unlock();

// Held for the whole body of a locking export.
class engine_lock {
public:
    engine_lock() { engine_mutex_lock(); }
    ~engine_lock() { engine_mutex_unlock(); }
    engine_lock(const engine_lock &) = delete;
    engine_lock & operator=(const engine_lock &) = delete;
};
