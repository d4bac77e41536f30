/*
 * Creates a memory cgroup with a byte limit, moves the calling process into it and reads back what
 * the kernel counted there. The constructor picks v1 or v2 by which control file exists and keeps
 * that choice with the group's path; the later calls build their file names from both. A caller
 * checks error(), joins, runs its load, then reads the counters.
 */
#include "memory-cap.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_file(const std::string & path, const std::string & text) {
    std::ofstream f(path);
    f << text;
    // The stream buffers the text, so a value the kernel rejects shows up only once it is flushed;
    // good() before that could still report success.
    f.flush();
    return f.good();
}

// The path of this process inside a hierarchy: "4:memory:/a/b" (v1) or "0::/a/b" (v2).
std::string own_cgroup(bool v2) {
    std::ifstream f("/proc/self/cgroup");
    std::string line;
    while (std::getline(f, line)) {
        // For "4:memory:/a/b", a is 1 and b is 8, which gives the controllers "memory" and the
        // path "/a/b".
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(a + 1, b - a - 1);
        if ((!v2 && controllers == "memory") || (v2 && controllers.empty())) {
            return line.substr(b + 1);
        }
    }
    return "";
}

} // namespace

memory_cap::memory_cap(const std::string & name, uint64_t limit_bytes) {
    if (geteuid() != 0) {
        m_error = "the memory cap needs root (it creates a memory cgroup)";
        return;
    }
    std::string root;
    struct stat st;
    if (::stat("/sys/fs/cgroup/memory/memory.limit_in_bytes", &st) == 0) {
        root = "/sys/fs/cgroup/memory";
    } else if (::stat("/sys/fs/cgroup/cgroup.controllers", &st) == 0) {
        root = "/sys/fs/cgroup";
        m_v2 = true;
    } else {
        m_error = "no cgroup memory controller under /sys/fs/cgroup";
        return;
    }
    std::string parent = root + own_cgroup(m_v2);
    // Nesting under our own group keeps the limit inside whatever caps us.
    m_path = parent + "/" + name;
    // A group that already exists is reused, so its counters need not start at zero.
    if (::mkdir(m_path.c_str(), 0755) != 0 && errno != EEXIST) {
        m_error = "cannot create " + m_path + ": " + std::strerror(errno);
        m_path.clear();
        return;
    }
    const std::string file = m_path + (m_v2 ? "/memory.max" : "/memory.limit_in_bytes");
    if (!write_file(file, std::to_string(limit_bytes))) {
        m_error = "cannot write " + file;
    }
    if (m_v2) {
        // With swap allowed, anonymous pages could move there instead of pressing on the limit.
        // The result is not checked: error() stays empty if this write fails.
        write_file(m_path + "/memory.swap.max", "0");
    }
}

memory_cap::~memory_cap() {
    // The kernel refuses to remove a group that still holds a process, so its members must have
    // exited or moved out by now.
    if (!m_path.empty()) {
        ::rmdir(m_path.c_str());
    }
}

bool memory_cap::join() const {
    return !m_path.empty() && write_file(m_path + "/cgroup.procs", std::to_string(getpid()));
}

uint64_t memory_cap::peak_bytes() const {
    std::ifstream f(m_path + (m_v2 ? "/memory.peak" : "/memory.max_usage_in_bytes"));
    uint64_t v = 0;
    f >> v;
    return v;
}

namespace {

// The values of a "key value" per line file.
std::map<std::string, uint64_t> keyed_values(const std::string & path) {
    std::map<std::string, uint64_t> out;
    std::ifstream f(path);
    std::string k;
    uint64_t v = 0;
    while (f >> k >> v) {
        out[k] = v;
    }
    return out;
}

uint64_t value_of(const std::map<std::string, uint64_t> & values, const char * key) {
    const auto it = values.find(key);
    // A key the kernel does not report reads as 0, the same as a true zero.
    return it == values.end() ? 0 : it->second;
}

} // namespace

memory_cap::reclaim memory_cap::reclaim_now() const {
    reclaim r;
    if (m_path.empty()) {
        return r;
    }
    if (m_v2) {
        r.limit_hits = value_of(keyed_values(m_path + "/memory.events"), "max");
    } else {
        std::ifstream f(m_path + "/memory.failcnt");
        f >> r.limit_hits;
    }
    const std::map<std::string, uint64_t> stat = keyed_values(m_path + "/memory.stat");
    r.refaults = value_of(stat, "workingset_refault_file");
    r.major_faults = value_of(stat, "pgmajfault");
    // v2 counts no charges; its file and anonymous faults stand in.
    r.charged = value_of(stat, m_v2 ? "pgfault" : "pgpgin");
    return r;
}
