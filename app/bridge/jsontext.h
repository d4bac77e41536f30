#pragma once

#include <stdexcept>
#include <string_view>

#include <QString>

#include <nlohmann/json.hpp>

// Text of a JSON value where the bridge takes "its text form": a string is
// its own text, anything else its compact JSON encoding.
QString jsonTextForm(const nlohmann::ordered_json &value);

// Compact one-line JSON as a QString. Invalid UTF-8 inside strings (which
// cannot come from a QString) is replaced rather than thrown on.
QString jsonOneLine(const nlohmann::ordered_json &value);

// JSON nested deeper than this is refused while it is parsed: the parsed tree
// is walked recursively (copied, dumped), so a deep document from a client or
// the model would exhaust the stack. Real requests stay far below it.
inline constexpr int MaxJsonDepth = 64;

class JsonTooDeepError : public std::runtime_error
{
public:
    JsonTooDeepError();
};

// Throws nlohmann's parse errors, or JsonTooDeepError.
nlohmann::ordered_json parseBoundedJson(std::string_view text);
// A text that is not JSON, or too deep, gives a discarded value.
nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text);
