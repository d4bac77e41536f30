#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// Text of a JSON value where the bridge takes "its text form": a string is
// its own text, anything else its compact JSON encoding.
QString jsonTextForm(const nlohmann::ordered_json &value);

// Compact one-line JSON as a QString. Invalid UTF-8 inside strings (which
// cannot come from a QString) is replaced rather than thrown on.
QString jsonOneLine(const nlohmann::ordered_json &value);
