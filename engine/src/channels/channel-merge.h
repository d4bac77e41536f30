// Joining the trimmed sentences of the channels into one answer.
#pragma once

#include "channels/channel-role.h"

#include <cstdint>
#include <string>
#include <vector>

// outputs[i] is the raw continuation of roles[i]. tokens: generated over all
// channels; passes: decode passes (at least 1 when any token was generated).
// Reads the engine's experts-per-token setting for the bus meter.
std::string channel_merge(const std::vector<channel_role> & roles, const std::vector<std::string> & outputs,
                          const ch1_result & result, int32_t tokens, int32_t passes);
