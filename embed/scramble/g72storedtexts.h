#pragma once

#include <array>
#include <cstdint>
#include <string>

// Stored lists of the hidden names that both the UI module and the host
// rebuild. The catalogue keeps its own stored addresses next to the catalogue.
namespace G72::Stored
{
    // The device channel's wire name (29 bytes).
    extern const std::array<std::uint8_t, 29> kDeviceChannelName;
    // The two run-time aliases of readSystemStats: the UI calls the first.
    extern const std::array<std::uint8_t, 19> kStatsMethodAlias;
    extern const std::array<std::uint8_t, 15> kStatsMethodShortAlias;
    // Keys of the worker's statistics replies, read back by the shell.
    extern const std::array<std::uint8_t, 17> kResidentMbKey;
    extern const std::array<std::uint8_t, 17> kStreamedMbKey;
    extern const std::array<std::uint8_t, 14> kZeroStallPctKey;
}

namespace G72
{
    // Rebuilt on every call; UTF-8 bytes.
    std::string deviceChannelName();
    std::string statsMethodAlias();
    std::string statsMethodShortAlias();
}
