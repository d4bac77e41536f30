/*
 * Walks the bytes once, letting each lead byte fix how many continuation bytes follow and how far
 * the first of them may range.
 */
#include "turn/text-checks.h"

bool is_valid_utf8(const char * text) {
    const auto * s = reinterpret_cast<const unsigned char *>(text);
    while (*s != 0) {
        const unsigned char c = *s;
        int  extra;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80) {
            ++s;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // E0 80 80 would be an overlong form and ED A0 80 the surrogate U+D800.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        ++s;
        for (int i = 0; i < extra; ++i, ++s) {
            const unsigned lo_i = i == 0 ? lo : 0x80, hi_i = i == 0 ? hi : 0xBF;
            // The terminating NUL fails this test too, so a sequence cut short never reads past
            // the end.
            if (*s < lo_i || *s > hi_i) {
                return false;
            }
        }
    }
    return true;
}
