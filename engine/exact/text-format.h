#pragma once

// Formatted output of the exact-answer layer: printf semantics into a buffer of
// a fixed size, cut at size - 1 bytes like snprintf would. Stages print their
// explanations and answer blocks through this, so the format attribute lets the
// compiler check every format string against its arguments.

#include <cstddef>
#include <string>

// The formatted text, at most cap - 1 bytes (empty when cap is 0 or formatting
// fails). A cut may fall inside a multi-byte character.
std::string ch1_format_cut(size_t cap, const char * fmt, ...) __attribute__((format(printf, 2, 3)));
