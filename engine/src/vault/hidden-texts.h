// The engine's hidden texts: instruction texts, route tags and search phrases
// kept scrambled in the library. The wording lives in hidden-texts.tsv; the
// build turns it into the stored bytes and the ids (hidden-text-ids.h).
#pragma once

#include "vault/hidden-text-ids.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct hidden_text_entry {
    const char *    name;
    const uint8_t * stored;
    size_t          len;
    const char *    conversions;  // printf conversions in order, e.g. "s d f"; "" for plain text
};

// The rebuilt text.
std::string hidden_text(hidden_text_id id);
// The stored entry (for checks of the table).
const hidden_text_entry & hidden_text_stored(hidden_text_id id);
