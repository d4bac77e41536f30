/*
 * Parses JSON text under a depth limit and gives typed access to the keys of one object. Parsing
 * runs through parseJsonOrThrow; the two checked forms wrap it and turn exceptions into an empty
 * value. A JsonReader copies nothing from the document: its getters look a key up with find, check
 * the stored type and then convert. The require getters build on the opt ones and add only the
 * error for a missing value.
 */
#include "common/jsonreader.h"

#include <limits>

using nlohmann::ordered_json;

namespace
{
    const char *typeName(const ordered_json &value)
    {
        return value.type_name();
    }

    [[noreturn]] void throwType(std::string_view key, const char *wanted, const ordered_json &got)
    {
        throw JsonTypeError(std::string(key),
                            "key \"" + std::string(key) + "\" holds " + typeName(got) + ", expected " + wanted);
    }

    [[noreturn]] void throwMissing(std::string_view key)
    {
        throw JsonTypeError(std::string(key), "key \"" + std::string(key) + "\" is missing");
    }

    // An explicit null counts as absent, so the opt getters treat {"a": null} and {} alike.
    bool isPresent(const ordered_json *value)
    {
        return value && !value->is_null();
    }
}

JsonTypeError::JsonTypeError(std::string key, const std::string &message)
    : std::runtime_error(message)
    , m_key(std::move(key))
{
}

// Only the address is kept, so the document must outlive the reader and must not be moved or
// changed in ways that relocate the value.
JsonReader::JsonReader(const ordered_json &value)
    : m_value(&value)
{
    if (!value.is_object())
        throw JsonTypeError({}, std::string("expected an object, found ") + typeName(value));
}

const ordered_json *JsonReader::find(std::string_view key) const
{
    const auto it = m_value->find(key);
    return it == m_value->end() ? nullptr : &*it;
}

// Unlike the opt getters, this is true for a key that holds null.
bool JsonReader::contains(std::string_view key) const
{
    return find(key) != nullptr;
}

// The value must be a string: get_ref throws nlohmann's own type error otherwise, so the getters
// check the type first.
QString jsonToQString(const ordered_json &stringValue)
{
    const auto &text = stringValue.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<QString> JsonReader::optString(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!isPresent(value))
        return std::nullopt;
    if (!value->is_string())
        throwType(key, "string", *value);
    return jsonToQString(*value);
}

std::optional<bool> JsonReader::optBool(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!isPresent(value))
        return std::nullopt;
    if (!value->is_boolean())
        throwType(key, "boolean", *value);
    return value->get<bool>();
}

std::optional<double> JsonReader::optNumber(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!isPresent(value))
        return std::nullopt;
    if (!value->is_number())
        throwType(key, "number", *value);
    return value->get<double>();
}

std::optional<qint64> JsonReader::optInteger(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!isPresent(value))
        return std::nullopt;
    // The unsigned case comes first because is_number_integer is also true for unsigned values.
    // Without the range check 9223372036854775808, one past the largest qint64, would turn
    // negative; here it is a type error.
    if (value->is_number_unsigned())
    {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throwType(key, "64-bit integer", *value);
        return static_cast<qint64>(u);
    }
    // An integer too large even for 64 unsigned bits also ends here, since the parser stores it as
    // a real.
    if (!value->is_number_integer())
        throwType(key, "integer", *value);
    return value->get<std::int64_t>();
}

const ordered_json *JsonReader::optList(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!isPresent(value))
        return nullptr;
    if (!value->is_array())
        throwType(key, "list", *value);
    return value;
}

// The nested reader points into the same document and depends on its lifetime too.
std::optional<JsonReader> JsonReader::optObject(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!isPresent(value))
        return std::nullopt;
    if (!value->is_object())
        throwType(key, "object", *value);
    return JsonReader(*value);
}

// A wrong type already throws inside optString, so an empty result here means absent or null, and
// both are reported as missing. The other require getters work the same way.
QString JsonReader::requireString(std::string_view key) const
{
    auto value = optString(key);
    if (!value)
        throwMissing(key);
    return *value;
}

bool JsonReader::requireBool(std::string_view key) const
{
    auto value = optBool(key);
    if (!value)
        throwMissing(key);
    return *value;
}

qint64 JsonReader::requireInteger(std::string_view key) const
{
    auto value = optInteger(key);
    if (!value)
        throwMissing(key);
    return *value;
}

// The reference points into the document, not to a copy.
const ordered_json &JsonReader::requireList(std::string_view key) const
{
    const ordered_json *value = optList(key);
    if (!value)
        throwMissing(key);
    return *value;
}

// Null needs no test of its own in the lenient getters: it fails the type check like any other
// wrong type.
std::optional<QString> JsonReader::lenientString(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return jsonToQString(*value);
}

std::optional<bool> JsonReader::lenientBool(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<double> JsonReader::lenientNumber(std::string_view key) const
{
    const ordered_json *value = find(key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

JsonTooDeepError::JsonTooDeepError()
    : std::runtime_error("JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep")
{
}

ordered_json parseJsonOrThrow(std::string_view text)
{
    // The parser itself keeps its nesting on the heap; the callback stops it
    // before the tree it builds grows too deep to walk.
    const auto depthLimit = [](int depth, ordered_json::parse_event_t event, ordered_json &) {
        const bool opens = event == ordered_json::parse_event_t::object_start
                           || event == ordered_json::parse_event_t::array_start;
        // The depth passed in counts the containers already open, so the outermost one has depth
        // 0. With a limit of 64, 64 nested arrays pass at depths 0 to 63 and the 65th throws at
        // depth 64.
        if (opens && depth >= kMaxJsonDepth)
            throw JsonTooDeepError();
        // Returning false would silently drop the value from the tree instead of stopping the
        // parse.
        return true;
    };
    return ordered_json::parse(text, depthLimit);
}

JsonParse parseJsonChecked(QByteArrayView bytes)
{
    JsonParse parse;
    try
    {
        parse.value = parseJsonOrThrow(std::string_view(bytes.data(), std::size_t(bytes.size())));
    }
    catch (const JsonTooDeepError &e)
    {
        // This handler must stand before the general one, which would also match and replace the
        // depth message with "not valid JSON".
        parse.error = QString::fromUtf8(e.what());
    }
    catch (const std::exception &)
    {
        parse.error = QStringLiteral("not valid JSON");
    }
    return parse;
}

// For callers that need no reason: the error text is discarded.
std::optional<ordered_json> parseJson(QByteArrayView bytes)
{
    return parseJsonChecked(bytes).value;
}
