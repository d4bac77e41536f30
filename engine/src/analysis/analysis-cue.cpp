/*
 * Assembles the cue in one string: a direct reply excludes all other sections, the advisory text
 * follows on a new line, and the copy cuts the result to the caller's buffer.
 */
#include "analysis/analysis-cue.h"

#include <algorithm>
#include <cstring>

std::string analysis_cue_sections(const ch1_result & r, const std::string & direct_marker) {
    if (r.direct) {
        return direct_marker + r.direct_reply;
    }
    std::string cue;
    if (r.topic_quantity) {
        cue += "[WORD-MATH-FORMULA]";
    }
    if (r.exact) {
        cue += "Exact Verified Math (CH1/CH3): " + r.explanation + ".";
    }
    if (r.negation) {
        if (!cue.empty()) {
            cue += ' ';
        }
        cue += "Polarity Lock (CH1): Strictly preserve negation [" + r.negation_words + "].";
    }
    return cue;
}

void analysis_cue_append_advisory(std::string & cue, const std::string & advisory) {
    if (!cue.empty()) {
        cue += '\n';
    }
    cue += "Advisory Steno Cue (verify independently with 20B weights; override any error): ";
    cue += advisory;
}

int32_t analysis_cue_token_limit(int32_t max_cue_tokens) {
    // Tested before the clamp, which would turn 0 into 12. Otherwise 5 gives 12 and 100 gives 48.
    if (max_cue_tokens <= 0) {
        return 0;
    }
    return std::clamp<int32_t>(max_cue_tokens, 12, 48);
}

void analysis_cue_trim_end(std::string & text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
}

void analysis_cue_copy_out(const std::string & cue, char * out, int32_t cap) {
    // With cap 1 nothing but the NUL is written; a cap of 0 would wrap to a huge size and lift the
    // limit.
    const size_t n = std::min(static_cast<size_t>(cap - 1), cue.size());
    std::memcpy(out, cue.data(), n);
    out[n] = '\0';
}
