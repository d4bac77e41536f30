// Hands the caller the answer of a one-call turn while it is made: only bytes
// that no later role-marker cut can take back, so the pieces of a finished
// call join to exactly the text the call writes out.
#pragma once

#include "turn/answer-guard.h"

#include <cstddef>
#include <cstdint>
#include <string>

using answer_piece_fn = void (*)(const char * piece, int32_t len, void * user);

class answer_pieces {
public:
    // cap: the caller's output capacity; nothing past it is handed over.
    answer_pieces(answer_piece_fn fn, void * user, int32_t cap) : fn_(fn), user_(user), cap_(cap) {}

    // After each token and its role-marker check: the bytes now certain.
    void publish(const std::string & text) { hand_over(text, role_marker_hold_start(text)); }
    // When the call ends: everything it returns.
    void finish(const std::string & text) { hand_over(text, text.size()); }

private:
    void hand_over(const std::string & text, size_t upto);

    answer_piece_fn fn_;
    void *          user_;
    int32_t         cap_;
    size_t          shown_ = 0;
};
