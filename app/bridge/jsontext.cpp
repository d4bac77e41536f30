#include "jsontext.h"

#include "common/jsonreader.h"

using nlohmann::ordered_json;

QString jsonTextForm(const ordered_json &value)
{
    if (value.is_string())
        return jsonToQString(value);
    return jsonOneLine(value);
}

QString jsonOneLine(const ordered_json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

JsonTooDeepError::JsonTooDeepError()
    : std::runtime_error("JSON nested more than " + std::to_string(MaxJsonDepth) + " levels deep")
{
}

ordered_json parseBoundedJson(const std::string_view text)
{
    const auto depthLimit = [](const int depth, const ordered_json::parse_event_t event, ordered_json &) {
        const bool opens = (event == ordered_json::parse_event_t::object_start)
            || (event == ordered_json::parse_event_t::array_start);
        if (opens && (depth >= MaxJsonDepth))
            throw JsonTooDeepError();
        return true;
    };
    return ordered_json::parse(text, depthLimit);
}

ordered_json parseBoundedJsonOrDiscarded(const std::string_view text)
{
    try
    {
        return parseBoundedJson(text);
    }
    catch (const std::exception &)
    {
        return ordered_json(ordered_json::value_t::discarded);
    }
}
