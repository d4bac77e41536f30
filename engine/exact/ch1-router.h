#pragma once

// The engine's first look at a user prompt, before any model runs: negations,
// an exact value or a direct reply, topic flags and the routing decision.
//
// The router needs no model, reads no global state and keeps none, and always
// returns a filled record: it never throws and has no failure result. It is
// re-entrant; its callers in the engine run it under the engine mutex.

#include "ch1-result.h"

#include <cstddef>
#include <string_view>

struct ch1_stage;

// Route tag of the input hint for a bare number or an unfinished expression.
inline constexpr std::string_view ch1_route_tag_input_hint = "<|L1_VOICE_DIRECT|>";

// Routes the prompt (UTF-8 bytes; may be empty or malformed) through the
// default pipeline of stages.
ch1_result ch1_route_prompt(std::string_view prompt) noexcept;

// The same with a caller-chosen list of stages in place of the default one.
ch1_result ch1_route_prompt_with_stages(std::string_view prompt, const ch1_stage * stages, size_t n_stages) noexcept;
