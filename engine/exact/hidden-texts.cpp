#include "hidden-texts.h"

#include <string_view>

// Kept plain until the engine's unscrambler lands; then only this file changes
// (stored bytes + unscramble at run time), the lengths stay.

namespace {

struct hidden_text {
    std::string_view text;
    size_t           size;
};

constexpr hidden_text texts[CH1_HIDDEN_TEXT_COUNT] = {
    { "<|ROUTE_DIRECT|>",               16 },
    { "<|ROUTE_EXACT_CH1_VALUE|>",      25 },
    { "<|ROUTE_CH1_ONE_CHANNEL|>",      25 },
    { "<|ROUTE_CH1_TWO_CHANNELS_A_B|>", 30 },
    { "<|ROUTE_CH1_DEEP_4_CHANNELS|>",  29 },
};

constexpr bool lengths_match() {
    for (const hidden_text & t : texts) {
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

size_t ch1_hidden_text_size(ch1_hidden_text_id id) {
    if (id < 0 || id >= CH1_HIDDEN_TEXT_COUNT) {
        return 0;
    }
    return texts[id].size;
}
