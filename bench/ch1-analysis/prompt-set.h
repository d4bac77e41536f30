#pragma once

#include <string>
#include <vector>

// The benchmark's prompts: the base prompts of the file (one per line, "#"
// lines skipped) and six variants of each, so that case, digits, length and
// punctuation vary the way typed prompts do. Empty when the file is unreadable.
std::vector<std::string> ch1_bench_prompt_set(const char * path);
