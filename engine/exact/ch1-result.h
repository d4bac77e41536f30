#pragma once

// The record that the prompt router hands back: what the exact-answer layer
// found in one prompt and how the turn should be routed. Built fresh per call,
// owned by the caller, moved out of the router by value.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The glyph codes: eight packed 32-bit codes the UI draws as glyphs. This is the engine's own bit
// layout (bit 0 always set), not the layout the UI packs for its own presets.
using ch1_glyph_codes = std::array<uint32_t, 8>;

// Channel modes, also the result of the analysis export.
enum ch1_channel_mode : int32_t {
    CH1_CHANNEL_MODE_DIRECT = 0, // answered at once: direct reply or exact value
    CH1_CHANNEL_MODE_ONE    = 1,
    CH1_CHANNEL_MODE_TWO    = 2, // two opposed channels
    CH1_CHANNEL_MODE_FOUR   = 3,
};

struct ch1_result {
    bool    negation       = false; // the prompt holds a negation the answer must keep
    bool    exact          = false; // a stage computed an exact value
    bool    direct         = false; // direct_reply answers the prompt; no model needed
    double  exact_value    = 0.0;   // meaningful only with exact

    int32_t channel_mode   = CH1_CHANNEL_MODE_ONE;
    // 0 with mode 0 from the channel decision, 1 with mode 0 from the
    // unfinished-expression hint, else 1, 2 or 4.
    int32_t channel_count  = 1;

    // Topic flags; the channel roles and the merge read them.
    bool topic_compare      = false;
    bool topic_tech         = false;
    bool topic_neurobio     = false;
    bool topic_physmath     = false;
    bool topic_advice       = false;
    bool topic_quantity     = false;

    std::string explanation;       // one line showing the computation, e.g. "(12)^2 = 144"
    std::string negation_words;    // negation words found, in table order, joined by ","
    std::string direct_reply;      // canned reply, input hint or Markdown answer block
    std::string route_tag;         // short name of the route; printed by the merge

    ch1_glyph_codes glyph_codes{};

    // The numbers a stage read from the prompt that its texts do not show
    // (a BMI shows only the index); the claim gate counts them as read.
    std::vector<double> read_numbers;

    // Milliseconds spent in the router. The router leaves it at 0; the caller
    // that times the call stores the figure here.
    double analysis_ms = 0.0;
};
