/*
 * Converts between JSON values and text, with dumping and parsing set up so that bad input gives a
 * value instead of an exception.
 */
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

ordered_json parseBoundedJsonOrDiscarded(const std::string_view text)
{
    try
    {
        return parseJsonOrThrow(text);
    }
    catch (const std::exception &)
    {
        // A discarded value differs from null, which the valid text "null" gives.
        return ordered_json(ordered_json::value_t::discarded);
    }
}
