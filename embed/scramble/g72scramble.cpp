#include "g72scramble.h"

#include <array>

#include "g72table.h"

namespace
{
    std::uint8_t positionMask(std::size_t i)
    {
        // The two position terms keep equal letters at different positions
        // from yielding equal stored bytes, also once the table wraps at 72.
        const std::size_t shifted = i >> 2;
        const std::size_t linear = 37 * i + 91;
        return static_cast<std::uint8_t>((shifted ^ linear) & 0xFF);
    }
}

std::string G72::unscrambleBytes(const std::span<const std::uint8_t> stored)
{
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
    {
        const auto byte = static_cast<std::uint8_t>(stored[i] ^ kScrambleTable[i % kScrambleTable.size()] ^ positionMask(i));
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

std::string G72::scrambleBytes(const std::span<const std::uint8_t> clear)
{
    return unscrambleBytes(clear);
}
