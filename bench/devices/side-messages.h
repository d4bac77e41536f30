// The lines between the bench and a side's process. The side writes what it
// runs with once it has loaded ("ready", or "missing" when it cannot run),
// then a round's timing for each "round" it is sent, and what its memory is
// when it is sent "end". Fields are tab-separated key=value pairs after the
// line's tag; lines with another tag are someone else's and are skipped.
#pragma once

#include "run-timing.h"

#include <string>

struct side_setting {
    std::string missing;       // not empty: why the side cannot run (no GPU found)
    std::string wait_policy;   // OMP_WAIT_POLICY and GOMP_SPINCOUNT as the process has them
    std::string devices;       // where the layers went
    std::string accelerators;  // BLAS: found and kept by the engine's timing, or taken by the library
    std::string memory;        // what the process's memory is (memory-kind.h), sent at the end
    int32_t     decode_threads = 0;  // the counts the load left
    int32_t     batch_threads  = 0;
};

std::string ready_line(const side_setting & s);
std::string round_line(const run_timing & t);
std::string end_line(const side_setting & s);

// The line's tag ("ready", "missing", "round", "end"); empty for someone else's.
std::string line_tag(const std::string & line);
// Fills what the line carries into s or t.
void read_setting(const std::string & line, side_setting & s);
void read_round(const std::string & line, run_timing & t);

// The parent's requests: the plain loop takes the engine's compute threads.
std::string round_request(int32_t decode_threads, int32_t batch_threads);
bool        parse_round_request(const std::string & line, int32_t & decode_threads, int32_t & batch_threads);
inline const char * end_request() { return "end"; }
