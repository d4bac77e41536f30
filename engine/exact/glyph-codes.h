#pragma once

// The eight glyph codes of a routed prompt. Layout of one code (bit 0 lowest):
//   0      always 1
//   1-4    e (low 4 bits)
//   5-12   d
//   13-20  c
//   21     b (low bit)
//   22-25  a (low 4 bits)
//   26-31  index of the symbol letter in
//          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+#"
//          (0 for a letter outside it)

#include "ch1-result.h"

#include <cstdint>

uint32_t pack_glyph_code(char letter, uint8_t a, uint8_t b, uint8_t c, uint8_t d, int32_t e);

// The codes for a record whose routing is complete (flags and channel count set).
// depth_cue is the router's depth cue, which the record does not keep.
ch1_glyph_codes ch1_glyph_codes_for(const ch1_result & res, bool depth_cue);
