// The few operating-system services the engine needs, named for what the
// engine asks of them. Linux backing in platform-linux.cpp.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// Working set (resident size) of this process in MiB; 0 when the query fails.
double platform_working_set_mib(void);

#ifdef __cplusplus
}
#endif

// Hardware threads available to this process, at least 1.
int32_t platform_hardware_threads();

// Processors of the whole machine, at least 1.
int32_t platform_online_processors();

// The processors platform_runnable_tasks reads: the whole machine's, or when
// this process is held to some of them, those.
int32_t platform_load_processors();

// Tasks running or ready to run right now on platform_load_processors, the
// calling thread included; -1 when it cannot be read. Held to some
// processors, this process's other threads are left out, and only tasks
// still there a millisecond after they were first seen count, so the
// reading takes that long.
int32_t platform_runnable_tasks();

// This process's own threads that are running or ready to run right now, the
// calling thread included; -1 when they cannot be read.
int32_t platform_own_runnable_threads();

// Monotonic clock in nanoseconds.
int64_t platform_steady_ns();

// A field of the system memory status in MiB ("MemAvailable", "SwapTotal",
// "SwapFree" ...); -1 when it cannot be read.
double platform_meminfo_mib(const char * field);
