// The installed inference library builds Hadamard-folded models from keys of
// its own prefix, "prism.hadamard."; the files carry "vadiv.hadamard.". The
// engine library defines gguf_find_key, which the inference library imports
// from the tensor library, and answers a lookup of a missing prism.hadamard.*
// key with the file's vadiv.hadamard.* one. The library's names and log lines
// for such a model therefore still say "prism".
#pragma once

#include <cstddef>
#include <string>

// On by default; a test switches it off to see the load guard refuse the file.
void hadamard_key_alias_enable(bool on);

// True when the library's log of a model load reports the given number of
// Hadamard records built, which it does only when it read the keys.
bool hadamard_load_reported(const std::string & library_log, size_t records);
