/*
 * Hands out fixed texts and their byte lengths by id. A compile-time switch picks one of two
 * tables, and each branch has its own text accessor. Both tables are called texts, are indexed by
 * the id and have a size member, which lets the single size function at the end serve either
 * build.
 */
#include "hidden-texts.h"

// Inside the engine the texts come scrambled from the engine's own store and
// are rebuilt on each call. The layer's standalone build (its own tests, no
// engine around it) keeps plain copies of the same wording.

#ifdef CH1_ENGINE_HIDDEN_TEXTS

#include "vault/hidden-texts.h"

namespace {

struct hidden_text_ref {
    hidden_text_id engine_id;
    size_t         size;
};

// A row's position is its id, so the rows must follow the order of ch1_hidden_text_id. The
// assertion below repeats these lengths as numbers, so a changed length has to be edited in both
// places.
constexpr hidden_text_ref texts[CH1_HIDDEN_TEXT_COUNT] = {
    { HIDDEN_ROUTE_DIRECT,        16 },
    { HIDDEN_ROUTE_EXACT,         25 },
    { HIDDEN_ROUTE_SINGLE,        25 },
    { HIDDEN_ROUTE_TWO_CHANNELS,  30 },
    { HIDDEN_ROUTE_FOUR_CHANNELS, 29 },
    { HIDDEN_CUBE_ROOT_PHRASE_A,  13 },
    { HIDDEN_CUBE_ROOT_PHRASE_B,  12 },
    { HIDDEN_CUBED_NOT_POWER,     10 },
    { HIDDEN_RELATIVE_SPEED,      18 },
};

static_assert(HIDDEN_ROUTE_DIRECT_LEN == 16 && HIDDEN_ROUTE_EXACT_LEN == 25 && HIDDEN_ROUTE_SINGLE_LEN == 25 &&
                  HIDDEN_ROUTE_TWO_CHANNELS_LEN == 30 && HIDDEN_ROUTE_FOUR_CHANNELS_LEN == 29 &&
                  HIDDEN_CUBE_ROOT_PHRASE_A_LEN == 13 && HIDDEN_CUBE_ROOT_PHRASE_B_LEN == 12 &&
                  HIDDEN_CUBED_NOT_POWER_LEN == 10 && HIDDEN_RELATIVE_SPEED_LEN == 18,
              "a hidden text does not have its fixed length");

} // namespace

std::string ch1_hidden_text(ch1_hidden_text_id id) {
    // The id is used as an index, so the range is tested first; the count itself is refused as
    // well.
    if (id < 0 || id >= CH1_HIDDEN_TEXT_COUNT) {
        return {};
    }
    return hidden_text(texts[id].engine_id);
}

#else

#include <string_view>

namespace {

struct hidden_text_plain {
    std::string_view text;
    size_t           size;
};

// The rows must stand in the order of ch1_hidden_text_id. The length check compares each text with
// its own size only, so it would not notice the two 25-byte rows swapped.
constexpr hidden_text_plain texts[CH1_HIDDEN_TEXT_COUNT] = {
    { "<|ROUTE_DIRECT|>",               16 },
    { "<|ROUTE_EXACT_CH1_VALUE|>",      25 },
    { "<|ROUTE_CH1_ONE_CHANNEL|>",      25 },
    { "<|ROUTE_CH1_TWO_CHANNELS_A_B|>", 30 },
    { "<|ROUTE_CH1_DEEP_4_CHANNELS|>",  29 },
    { "cube root of ",                  13 },
    { "cuberoot of ",                   12 },
    { "cubed root",                     10 },
    { "thrown backward at",             18 },
};

constexpr bool lengths_match() {
    for (const hidden_text_plain & t : texts) {
        if (t.text.size() != t.size) {
            return false;
        }
    }
    return true;
}
static_assert(lengths_match(), "a hidden text does not have its fixed length");

} // namespace

std::string ch1_hidden_text(ch1_hidden_text_id id) {
    if (id < 0 || id >= CH1_HIDDEN_TEXT_COUNT) {
        return {};
    }
    return std::string(texts[id].text);
}

#endif

size_t ch1_hidden_text_size(ch1_hidden_text_id id) {
    if (id < 0 || id >= CH1_HIDDEN_TEXT_COUNT) {
        return 0;
    }
    // The length is read from the table, so asking for it does not build the text.
    return texts[id].size;
}
