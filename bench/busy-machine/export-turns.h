// The child's side of a decode measurement: the engine library opened by
// path, as the worker opens it, a model loaded with the given thread count,
// and greedy turns through the exports (cv_g72_07, then cv_g72_09 token by
// token). Its result line goes to standard output.
#pragma once

#include <string>

struct turn_settings {
    std::string engine;            // the library's path
    std::string model;
    int         threads      = 0;  // as cv_g72_02 takes it: 0 automatic
    int         turns        = 2;  // measured, after one warm-up turn
    int         new_tokens   = 64; // per turn, at most
    double      turn_seconds = 10; // a turn's decode stops after this long
};

// Prints "prefill P decode D prompt N new M policy W load_ms L threads T":
// the median tokens per second of the turns, the OMP_WAIT_POLICY the runtime
// started with, the model's load time and, from an engine with the bench's
// probe, the decode/batch/prompt-batch counts after the load and after each
// turn (else -).
// 0 on success.
int export_turns_child(const turn_settings & s);

struct turn_figures {
    double prefill_tps = 0;
    double decode_tps  = 0;
    int    prompt      = 0;
    int    generated   = 0;
    std::string policy;
    double      load_ms = 0;  // the model's load, as the load export reports it
    std::string threads;      // the automatic side's counts, when its engine tells them
};

// Reads a result line; false when it is not one.
bool parse_turn_figures(const std::string & line, turn_figures & out);
