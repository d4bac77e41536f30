// The engine's fixed texts are stored scrambled and rebuilt when needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Exactly len bytes: stored byte i combined with keystream byte i. The
// operation is its own inverse, so the build tool scrambles with it too.
std::string unscramble_bytes(const uint8_t * stored, size_t len);
