// The channels of a multi-channel turn: who they are, how each one's raw
// continuation is trimmed to one clause, and how their sentences are joined.
#pragma once

#include "ch1-result.h"

#include <vector>

// One channel of the branch turn. Every text is static.
struct channel_role {
    const char * name;         // display name; also the label clause_trim strips
    const char * instruction;  // one-sentence task carried with the role
    float        temperature;
    const char * opening;      // phrase the channel's continuation starts from
};

// Two roles when the channel mode is exactly 2, four for any other mode,
// chosen from the router's flags.
std::vector<channel_role> hemisphere_roles(const ch1_result & result);
