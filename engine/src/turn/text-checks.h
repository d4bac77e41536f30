// Checks on text that crosses the engine's interface.
#pragma once

// True when text (NUL-terminated) is well-formed UTF-8: no stray
// continuation bytes, overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(const char * text);
