/*
 * Uses the id as a direct table index, so it must be below HIDDEN_TEXT_COUNT; hidden_text rebuilds
 * its string on each call.
 */
#include "vault/hidden-texts.h"

#include "vault/unscrambler.h"

extern const hidden_text_entry kHiddenTexts[HIDDEN_TEXT_COUNT];

const hidden_text_entry & hidden_text_stored(hidden_text_id id) {
    return kHiddenTexts[id];
}

std::string hidden_text(hidden_text_id id) {
    const hidden_text_entry & e = kHiddenTexts[id];
    return unscramble_bytes(e.stored, e.len);
}
