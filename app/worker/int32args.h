#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include <QtGlobal>

// The engine takes 32-bit arguments; message values are 64-bit. Saturating
// keeps an out-of-range value from turning into an unrelated small one.
inline int32_t toInt32(const qint64 value)
{
    return static_cast<int32_t>(std::clamp<qint64>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
