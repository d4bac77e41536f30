#pragma once

#include <cstdint>
#include <span>

#include <QString>

// Rebuilds one hidden text of the UI module from its stored byte list. The
// bytes are decoded as UTF-8 with malformed sequences turned into U+FFFD, so a
// damaged list gives a visible wrong text, never an error. Nothing is cached.
QString g72Str(std::span<const std::uint8_t> stored);
