#include "platform/platform.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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

int32_t platform_runnable_tasks() {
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
    DIR * tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int32_t running = 0;
    while (const dirent * e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
        FILE *            f    = std::fopen(path.c_str(), "r");
        if (f == nullptr) {
            continue;  // the thread ended meanwhile
        }
        // "tid (name) state ...": the name may hold spaces and parentheses.
        char line[512] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        const char * close = std::strrchr(line, ')');
        if (n > 0 && close != nullptr && close[1] == ' ' && close[2] == 'R') {
            ++running;
        }
    }
    ::closedir(tasks);
    return running;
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
