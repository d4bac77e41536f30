/*
 * Declares a constant table of 72 bytes for use across source files.
 */
#pragma once

#include <array>

#include <QtTypes>

namespace Embed
{
    inline constexpr int ScrambleTableSize = 72;
    extern const std::array<quint8, ScrambleTableSize> ScrambleTable;
}
