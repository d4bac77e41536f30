// The generated models of the benchmark.
#pragma once

#include <string>

struct bench_model {
    const char * name;
    const char * args;  // cv-make-gguf options
};

// Writes the model into folder unless it is there already; returns its path,
// or "" when the generator failed.
std::string bench_model_path(const std::string & folder, const bench_model & m);
