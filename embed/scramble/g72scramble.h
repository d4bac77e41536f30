#pragma once

#include <cstdint>
#include <span>
#include <string>

// The string scramble shared by the UI module and the host: both sides rebuild
// the device channel's name (and a few other names) from the same stored byte
// lists, so the two can never disagree. Plain C++ with no Qt, so the host can
// link it as it stands.
//
// This is obfuscation, not protection: nothing rebuilt here is a secret.
namespace G72
{
    // One output byte per stored byte; the stored list is the UTF-8 text XORed
    // with a 72-entry table and two terms of the position. XOR makes the
    // routine its own inverse, so it also turns a clear text into a stored list.
    std::string unscrambleBytes(std::span<const std::uint8_t> stored);
    std::string scrambleBytes(std::span<const std::uint8_t> clear);
}
