// The cue text of the prompt analysis: what the router settled, in the words
// the turn prompt carries it, and the pieces of the advisory cue.
#pragma once

#include "ch1-result.h"

#include <cstdint>
#include <string>

// The deterministic sections: a direct answer alone (marker + reply), or the
// quantity marker, the verified exact value and the negation lock, in order.
std::string analysis_cue_sections(const ch1_result & r, const std::string & direct_marker);

// Appends the advisory cue written by the secondary model ("\n" first when the
// cue is not empty).
void analysis_cue_append_advisory(std::string & cue, const std::string & advisory);

// Token limit of the advisory cue: 0 when off (max_cue_tokens <= 0), else
// clamped to 12..48.
int32_t analysis_cue_token_limit(int32_t max_cue_tokens);

// Removes trailing line feeds and blanks.
void analysis_cue_trim_end(std::string & text);

// Copies at most cap - 1 bytes and a NUL; cap must be at least 1.
void analysis_cue_copy_out(const std::string & cue, char * out, int32_t cap);
