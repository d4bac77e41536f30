/*
 * Turns the flags of a finished routing record into eight packed 32-bit codes. The field values
 * are chosen from the record and the depth cue, then masked and shifted into place one code at a
 * time.
 */
#include "glyph-codes.h"

#include <string_view>

namespace {

constexpr std::string_view glyph_alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+#";
static_assert(glyph_alphabet.size() == 64);

uint32_t glyph_letter_index(char letter) {
    const size_t i = glyph_alphabet.find(letter);
    return i == std::string_view::npos ? 0u : static_cast<uint32_t>(i);
}

} // namespace

uint32_t pack_glyph_code(char letter, uint8_t a, uint8_t b, uint8_t c, uint8_t d, int32_t e) {
    // The masks keep a, b and e from spilling into neighbouring fields; c and d fill their eight
    // bits exactly. A negative e keeps its low four bits, so -1 is stored as 15.
    return 1u | ((static_cast<uint32_t>(e) & 0xFu) << 1) | (static_cast<uint32_t>(d) << 5) |
           (static_cast<uint32_t>(c) << 13) | ((static_cast<uint32_t>(b) & 1u) << 21) |
           ((static_cast<uint32_t>(a) & 0xFu) << 22) | (glyph_letter_index(letter) << 26);
}

ch1_glyph_codes ch1_glyph_codes_for(const ch1_result & res, bool depth_cue) {
    const uint8_t n     = res.negation ? 1 : 0;
    const uint8_t width = res.channel_count >= 4 ? 255 : 60;
    // An exact value takes precedence over the topic: an exact physmath prompt gets 255, not 204.
    const uint8_t m_c   = res.exact ? 255 : (res.topic_physmath ? 204 : 85);
    const uint8_t k_c   = (res.topic_tech || res.topic_compare) ? 255 : 85;
    const uint8_t w_c   = (depth_cue || res.topic_neurobio) ? 255 : 170;
    const uint8_t g_ae  = n ? 0 : 2;

    return {
        pack_glyph_code('R', 10, n, 255, 90, 2),
        pack_glyph_code('G', g_ae, n, 255, 244, g_ae),
        pack_glyph_code('L', 2, n, width, 199, 2),
        pack_glyph_code('M', 4, 0, m_c, 170, 4),
        pack_glyph_code('K', 9, 0, k_c, 170, 10),
        pack_glyph_code('W', 1, n, w_c, 170, 1),
        pack_glyph_code('V', 13, n, 255, 60, 13),
        pack_glyph_code('P', 3, 0, width, 195, 3),
    };
}
