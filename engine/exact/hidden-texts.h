#pragma once

// Fixed texts of the exact-answer layer that the engine does not keep as plain
// strings in the library. Every caller goes through this one accessor, so the
// storage can change (scrambled bytes rebuilt at run time) without touching the
// callers. Each text has a fixed length in bytes, checked at compile time.

#include <cstddef>
#include <string>

enum ch1_hidden_text_id {
    CH1_HIDDEN_ROUTE_TAG_DIRECT, // 16 bytes: answered from the direct reply
    CH1_HIDDEN_ROUTE_TAG_EXACT,  // 25 bytes: answered from the exact value
    CH1_HIDDEN_ROUTE_TAG_ONE,    // 25 bytes: every single-channel route
    CH1_HIDDEN_ROUTE_TAG_TWO,    // 30 bytes: two opposed channels
    CH1_HIDDEN_ROUTE_TAG_FOUR,   // 29 bytes: four channels
    CH1_HIDDEN_CUBE_ROOT_A,      // 13 bytes: a cube-root wording; its number is searched from byte 11
    CH1_HIDDEN_CUBE_ROOT_B,      // 12 bytes: another cube-root wording, searched the same way
    CH1_HIDDEN_CUBED_NOT_POWER,  // 10 bytes: a wording in which "cubed" asks for no cube
    CH1_HIDDEN_RELATIVE_SPEED,   // 18 bytes: names two speeds in opposite directions
    CH1_HIDDEN_TEXT_COUNT,
};

// The text, exactly ch1_hidden_text_size(id) bytes long; empty for an unknown id.
std::string ch1_hidden_text(ch1_hidden_text_id id);
size_t      ch1_hidden_text_size(ch1_hidden_text_id id);
