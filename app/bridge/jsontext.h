#pragma once

#include <string_view>

#include <QString>

#include <nlohmann/json.hpp>

// Text of a JSON value where the bridge takes "its text form": a string is
// its own text, anything else its compact JSON encoding.
QString jsonTextForm(const nlohmann::ordered_json &value);

// Compact one-line JSON as a QString. Invalid UTF-8 inside strings (which
// cannot come from a QString) is replaced rather than thrown on.
QString jsonOneLine(const nlohmann::ordered_json &value);

// Parsing is common/jsonreader.h's parseJsonOrThrow: at most kMaxJsonDepth
// levels, since the parsed tree is walked recursively (copied, dumped) and a
// deep document from a client or the model would exhaust the stack.
// A text that is not JSON, or too deep, gives a discarded value.
nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text);
