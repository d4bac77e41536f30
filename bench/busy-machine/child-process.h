// One measurement in a child process of its own: OpenMP reads its settings
// once, when the engine library loads, so each setting needs a fresh process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Environment changes for the child: a value sets the variable, none removes it.
using env_changes = std::map<std::string, std::optional<std::string>>;

struct child_result {
    bool        ok = false;  // ended with status 0
    std::string out;         // its standard output; its standard error passes through
};

// Runs this program again with `args` and the environment changed as given.
child_result run_child(const std::vector<std::string> & args, const env_changes & env);
