// What the installed inference library's graph builders assert about a
// model's heads, per architecture. A file that breaks one of these aborts the
// process when its context is created, so the load refuses it first.
#pragma once

#include <string_view>

// The rotary width must equal the head width (no partial rotary embedding).
bool arch_asserts_full_rotary(std::string_view arch);

// Key and value heads must have the same width.
bool arch_asserts_equal_head_widths(std::string_view arch);

// The architecture keeps a sliding-window cache, which needs at least one
// sliding-window layer among those the file marks.
bool arch_asserts_sliding_window_layer(std::string_view arch);
