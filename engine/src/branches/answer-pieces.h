// Hands the caller the answer of a one-call turn while it is made: only bytes
// that no later role-marker cut can take back, so the pieces of a finished
// call join to exactly the text the call writes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using answer_piece_fn = void (*)(const char * piece, int32_t len, void * user);

// The length of text's longest tail that is the start of a role marker (the
// marker itself excluded): the bytes that the next token may turn into a cut.
size_t role_marker_tail(std::string_view text);

class answer_pieces {
public:
    // cap: the caller's output capacity; nothing past it is handed over.
    answer_pieces(answer_piece_fn fn, void * user, int32_t cap) : fn_(fn), user_(user), cap_(cap) {}

    // After each token and its role-marker check: the bytes now certain.
    void publish(const std::string & text) { hand_over(text, text.size() - role_marker_tail(text)); }
    // When the call ends: everything it returns.
    void finish(const std::string & text) { hand_over(text, text.size()); }

private:
    void hand_over(const std::string & text, size_t upto);

    answer_piece_fn fn_;
    void *          user_;
    int32_t         cap_;
    size_t          shown_ = 0;
};
