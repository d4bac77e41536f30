// The turn both sides run, the same in every process of the bench.
#pragma once

#include <cstdint>

inline constexpr int32_t kLoadThreads = 4;
inline constexpr int32_t kContext     = 4096;  // the engine raises a main context to 4096
inline constexpr int32_t kNewTokens   = 64;
