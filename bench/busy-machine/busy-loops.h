// The background load of the benchmark: one busy-looping process per
// processor, started and stopped by the benchmark itself.
#pragma once

#include <sys/types.h>

#include <vector>

class busy_loops {
public:
    // Starts `count` processes that do nothing but loop; they also end when
    // this process dies. Like other programs, they run in a session of their
    // own unless `this_session` (the scheduler shares the processors between
    // sessions first, then between the tasks of each).
    busy_loops(int count, bool this_session);
    ~busy_loops();
    busy_loops(const busy_loops &)             = delete;
    busy_loops & operator=(const busy_loops &) = delete;

    int count() const { return static_cast<int>(m_pids.size()); }
    // Stops loop i where it is, or lets it run on.
    void set_running(int i, bool running);

private:
    std::vector<pid_t> m_pids;
};
