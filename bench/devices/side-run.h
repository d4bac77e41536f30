// One side of the comparison in a process of its own: the engine's exports,
// the plain llama.h loop, or the plain loop with the BLAS back end taken as
// the library would take it. The bench starts it with the words of
// side_args and asks it for its rounds one at a time (side-messages.h), so
// that the rounds of two sides' processes take turns.
#pragma once

#include <string>
#include <vector>

enum class bench_side { engine, plain, plain_blas };
enum class bench_part { gpu, cpu };  // all layers on the GPU; the CPU with BLAS installed

struct side_request {
    bench_side side = bench_side::engine;
    bench_part part = bench_part::cpu;
};

std::vector<std::string> side_args(const side_request & r);
// False when the command line is not a side's.
bool side_from_args(int argc, char ** argv, side_request & r);

// Loads the side and answers the requests on standard input; the process's
// exit status.
int run_side(const side_request & r);
