/*
 * Hands over only the bytes between what was already shown and the new limit, so none goes out
 * twice.
 */
#include "branches/answer-pieces.h"

#include <algorithm>

void answer_pieces::hand_over(const std::string & text, size_t upto) {
    upto = std::min(upto, static_cast<size_t>(cap_));
    if (fn_ == nullptr || upto <= shown_) {
        return;
    }
    fn_(text.data() + shown_, static_cast<int32_t>(upto - shown_), user_);
    shown_ = upto;
}
