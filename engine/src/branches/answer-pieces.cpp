#include "branches/answer-pieces.h"

#include "turn/answer-guard.h"

#include <algorithm>

size_t role_marker_tail(std::string_view text) {
    size_t held = 0;
    for (const std::string_view marker : role_markers()) {
        for (size_t k = std::min(marker.size() - 1, text.size()); k > held; --k) {
            if (text.substr(text.size() - k) == marker.substr(0, k)) {
                held = k;
                break;
            }
        }
    }
    return held;
}

void answer_pieces::hand_over(const std::string & text, size_t upto) {
    upto = std::min(upto, static_cast<size_t>(cap_));
    if (fn_ == nullptr || upto <= shown_) {
        return;
    }
    fn_(text.data() + shown_, static_cast<int32_t>(upto - shown_), user_);
    shown_ = upto;
}
