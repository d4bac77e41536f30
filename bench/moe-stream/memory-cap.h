#pragma once

// A child memory cgroup with a hard limit: cgroup v1 memory.limit_in_bytes,
// or v2 memory.max. Creating one needs root.

#include <cstdint>
#include <string>

class memory_cap {
public:
    // Creates the group under this process's own memory cgroup; empty
    // error() on success.
    memory_cap(const std::string & name, uint64_t limit_bytes);
    ~memory_cap();
    memory_cap(const memory_cap &) = delete;
    memory_cap & operator=(const memory_cap &) = delete;

    const std::string & error() const { return m_error; }
    const std::string & path() const { return m_path; }
    const char * version() const { return m_v2 ? "v2 memory.max" : "v1 memory.limit_in_bytes"; }
    // Moves the calling process into the group.
    bool join() const;
    uint64_t peak_bytes() const;
    // What the limit did to the group so far (cumulative; a run takes the
    // difference over its decode steps).
    struct reclaim {
        uint64_t limit_hits = 0;   // v1 memory.failcnt, v2 memory.events max
        uint64_t refaults = 0;     // file pages read again after reclaim took them
        uint64_t major_faults = 0;
        uint64_t charged = 0;      // pages charged to the group (page cache or anonymous)
    };
    reclaim reclaim_now() const;

private:
    std::string m_path;
    std::string m_error;
    bool m_v2 = false;
};
