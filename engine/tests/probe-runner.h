// Runs a program once per job in child processes, a few at a time, each with
// a time limit, and reports how each one ended. Waits on the children's
// process descriptors, so an ending is seen when it happens.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct probe_job {
    std::vector<std::string> args;      // after the program name
    std::string              log_path;  // receives the child's stdout and stderr
    uint64_t                 id = 0;
};

struct probe_end {
    enum class how { exited, signalled, timed_out, not_started };
    how    ended = how::not_started;
    int    value = 0;  // exit code or signal number
    double seconds = 0.0;
};

using probe_next = std::function<std::optional<probe_job>()>;
using probe_done = std::function<void(const probe_job &, const probe_end &)>;

void run_probes(const std::string & program, size_t parallel, std::chrono::milliseconds limit,
                const probe_next & next, const probe_done & done);
