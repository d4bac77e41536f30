// Cuts and checks of a finished answer.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The role markers that show a model has started to write another
// speaker's part, in the order they are looked for.
std::span<const std::string_view> role_markers();

// Truncates text at the first role marker (in table order) found after its
// first "</think>"; true when it cut.
bool cut_at_role_marker(std::string & text);

// Start of a trailing part of text that may still grow into a role marker
// (held back from whoever is shown the text until the next piece settles it);
// text.size() when there is none.
size_t role_marker_hold_start(const std::string & text);

// What the prompt analysis found that the answer has to keep.
struct answer_guard_inputs {
    bool        exact       = false;
    double      exact_value = 0.0;
    bool        negation    = false;
    std::string negation_words;
};

// Cuts at a role marker, then appends a note for a missing exact value and
// for a lost negation. 0 nothing to check, 1 every check passed, 2 noted.
double answer_guard_check(std::string & answer, const answer_guard_inputs & in);
