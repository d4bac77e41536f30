#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/records/chatturnitem.h"

// The JSON form of one chat turn as the session file keeps it: fifteen keys
// in a fixed order, `stage12` left out.

// Doubles that are not finite are written as 0.0: JSON has no form for them.
nlohmann::ordered_json chatTurnToJson(const ChatTurnItem &turn);

// Missing or null keys take the record's defaults ("assistant", "", 0.0, 0,
// activeChannels 1, false); integer keys accept any number, a real being cut
// toward zero. A value of another JSON type throws JsonTypeError, so one bad
// record fails the whole restore.
ChatTurnItem chatTurnFromJson(const nlohmann::ordered_json &object);

// A key chatTurnFromJson() reads; a record's other keys change nothing.
bool isChatTurnKey(std::string_view key);
