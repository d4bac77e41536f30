// What this process's memory is, from /proc/self/smaps: how much of the model
// file's mapping is resident (weights computed on in place), the anonymous
// memory (copies of weights on a device or repacked, caches, compute
// buffers) and how much of that sits in huge pages. Speed follows where the
// weights and buffers sit, so both sides print it.
#pragma once

#include <string>

std::string memory_kind(const std::string & model_path);
