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

private:
    std::string m_path;
    std::string m_error;
    bool m_v2 = false;
};
