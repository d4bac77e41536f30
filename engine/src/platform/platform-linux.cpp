#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" double platform_working_set_mib(void) {
    // statm: size resident shared ... in pages; resident is the working set.
    FILE * f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0.0;
    }
    unsigned long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    if (n != 2 || page <= 0) {
        return 0.0;
    }
    return static_cast<double>(resident) * static_cast<double>(page) / (1024.0 * 1024.0);
}

int32_t platform_hardware_threads() {
    // Honour the affinity mask: CI runners often get fewer cores than they have.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return n;
        }
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int32_t>(hw) : 1;
}

int32_t platform_online_processors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : platform_hardware_threads();
}

namespace {

// How long work seen on this process's processors must last to count as load.
constexpr std::chrono::milliseconds kSecondLookGap{1};

bool may_use_every_processor(cpu_set_t & set) {
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) >= platform_online_processors();
}

// "tid (name) state ...", where the name may hold spaces and parentheses:
// the fields after the name, from the state on; nullptr when malformed.
const char * fields_after_name(const char * line) {
    const char * close = std::strrchr(line, ')');
    return close != nullptr && close[1] == ' ' ? close + 2 : nullptr;
}

// The k-th field after the state (0: the state itself) as a number; -1 when
// the line is too short.
long field_after_state(const char * fields, int k) {
    for (int i = 0; i < k && fields != nullptr; ++i) {
        fields = std::strchr(fields, ' ');
        fields = fields != nullptr ? fields + 1 : nullptr;
    }
    return fields != nullptr ? std::atol(fields) : -1;
}

// The processor a task last ran on or waits for: the 39th field of its stat.
int processor_of(const char * fields) {
    return static_cast<int>(field_after_state(fields, 36));
}

// Reads a task's stat line into line; false when the task ended meanwhile.
// Plain system calls: a walk over every task reads hundreds of these.
bool read_stat(const std::string & path, char (&line)[1024]) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    line[n > 0 ? n : 0] = '\0';
    return n > 0;
}

bool all_digits(const char * name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// Calls visit with the name of every entry of folder that is a number (a
// process or a thread); false when the folder cannot be read.
template <typename Visit>
bool for_each_numbered(const std::string & folder, Visit && visit) {
    DIR * dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent * e = ::readdir(dir)) {
        if (all_digits(e->d_name)) {
            visit(e->d_name);
        }
    }
    ::closedir(dir);
    return true;
}

// The stat file and line of every thread in a task folder ("/proc/PID/task"),
// given to visit; false when the folder cannot be read.
template <typename Visit>
bool for_each_thread_in(const std::string & task_folder, Visit && visit) {
    char line[1024];
    return for_each_numbered(task_folder, [&](const char * tid) {
        const std::string path = task_folder + "/" + tid + "/stat";
        if (read_stat(path, line)) {
            visit(path, line);
        }
    });
}

// The stat file and line of every thread of the machine (of its PID namespace).
template <typename Visit>
bool for_each_thread(Visit && visit) {
    char line[1024];
    return for_each_numbered("/proc", [&](const char * pid) {
        // A process of one thread (most are) is that thread: its own stat
        // says what the thread's would.
        const std::string process = std::string("/proc/") + pid;
        if (!read_stat(process + "/stat", line)) {
            return;  // it ended meanwhile
        }
        const char * fields = fields_after_name(line);
        if (fields != nullptr && field_after_state(fields, 17) == 1) {
            visit(process + "/stat", line);
        } else {
            for_each_thread_in(process + "/task", visit);
        }
    });
}

}  // namespace

int32_t platform_load_processors() {
    cpu_set_t set;
    return may_use_every_processor(set) ? platform_online_processors() : CPU_COUNT(&set);
}

int32_t platform_runnable_tasks() {
    cpu_set_t set;
    if (!may_use_every_processor(set)) {
        // Held to some processors (taskset, a container's cpuset): the
        // machine's count would charge this process with work on processors
        // it may not use, so count the tasks waiting for its own.
        const auto waits_here = [&](const char * line) {
            const char * fields = fields_after_name(line);
            if (fields == nullptr || fields[0] != 'R') {
                return false;
            }
            const int cpu = processor_of(fields);
            return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set);
        };
        // This process's own threads are left out (the calling thread counts
        // once): its compute threads may still be waiting to reach their
        // sleep after a decode, and are no other work.
        const std::string        own     = "/proc/" + std::to_string(::getpid()) + "/";
        int32_t                  running = 1;
        std::vector<std::string> seen;
        const bool read = for_each_thread([&](const std::string & path, const char * line) {
            if (path.compare(0, own.size(), own) != 0 && waits_here(line)) {
                seen.push_back(path);
            }
        });
        if (read) {
            // Work that runs for a moment (a kernel worker, a short command)
            // would take a processor away for a whole turn: a task counts
            // only when a second look a little later still finds it there.
            if (!seen.empty()) {
                std::this_thread::sleep_for(kSecondLookGap);
            }
            char line[1024];
            for (const std::string & path : seen) {
                running += read_stat(path, line) && waits_here(line) ? 1 : 0;
            }
            return running;
        }
    }
    // loadavg: the three averages, then "running/total" at this instant.
    FILE * f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) {
        return -1;
    }
    double avg[3] = {};
    int running = -1, total = 0;
    const int n = std::fscanf(f, "%lf %lf %lf %d/%d", &avg[0], &avg[1], &avg[2], &running, &total);
    std::fclose(f);
    return n == 5 && running >= 0 ? running : -1;
}

int32_t platform_own_runnable_threads() {
    int32_t running = 0;
    const bool read = for_each_thread_in("/proc/self/task", [&](const std::string &, const char * line) {
        const char * fields = fields_after_name(line);
        running += fields != nullptr && fields[0] == 'R' ? 1 : 0;
    });
    return read ? running : -1;
}

int64_t platform_steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double platform_meminfo_mib(const char * field) {
    if (field == nullptr) {
        return -1.0;
    }
    FILE * f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) {
        return -1.0;
    }
    char line[256];
    double result = -1.0;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            unsigned long long kib = 0;
            if (std::sscanf(line + len + 1, "%llu", &kib) == 1) {
                result = static_cast<double>(kib) / 1024.0;
            }
            break;
        }
    }
    std::fclose(f);
    return result;
}
