// The engine's first look at a prompt and the formula note of a turn: the two
// points where the turn code consults the exact-answer layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The router's findings for one prompt. A default-constructed record is the
// "fresh" one: one channel, nothing found.
struct ch1_result {
    bool   negation     = false;
    bool   exact        = false;
    bool   direct       = false;
    double exact_value  = 0.0;
    int32_t channel_mode  = 1;  // 0 direct/exact answer, 1 one, 2 two, 3 four channels
    int32_t channel_count = 1;
    bool   topic_compare  = false;
    bool   topic_tech     = false;
    bool   topic_neurobio = false;
    bool   topic_physmath = false;
    bool   topic_advice   = false;
    bool   topic_quantity = false;
    std::string explanation;
    std::string negation_words;  // table order, joined by ","
    std::string direct_reply;
    std::string route_tag;
    std::array<uint32_t, 8> glyph_codes{};
    double analysis_ms = 0.0;  // left 0 by the router; the caller measures it
};

// Needs no model, never throws and always returns a filled record.
ch1_result ch1_route_prompt(std::string_view prompt) noexcept;

// The turn fields the formula note reads and writes.
struct ch1_formula_io {
    const std::string * scratch;      // model text of the formula-first phase
    bool *              note_flag;    // set by every call: the note runs once per turn
    bool *              exact_flag;
    double *            exact_value;
    std::string *       explanation;
};

// Returns the note to feed to the model (possibly empty).
std::string ch1_formula_note(const ch1_formula_io & io);
