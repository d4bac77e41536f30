#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include "common/jsonqt.h"

// The one way the UI reads JSON: nlohmann::ordered_json (key order and number
// form survive a round trip) behind a small typed reader.
//
// Strict getters (opt*, require*) throw JsonTypeError for a present, non-null
// value of the wrong type, so a file of the wrong shape fails as a whole.
// Lenient getters (lenient*) give nothing for a wrong type instead, for
// readers whose rule is "a key that is not of its type is ignored".

class JsonTypeError : public std::runtime_error
{
public:
    JsonTypeError(std::string key, const std::string &message);

    const std::string &key() const { return m_key; }

private:
    std::string m_key;
};

class JsonReader
{
public:
    // Throws JsonTypeError when `value` is not a JSON object.
    explicit JsonReader(const nlohmann::ordered_json &value);

    bool contains(std::string_view key) const;

    std::optional<QString> optString(std::string_view key) const;
    std::optional<bool> optBool(std::string_view key) const;
    // Any JSON number, integer or real.
    std::optional<double> optNumber(std::string_view key) const;
    // JSON integers only (a real such as 3.0 is a type error).
    std::optional<qint64> optInteger(std::string_view key) const;
    // Returns a null pointer for an absent or null value.
    const nlohmann::ordered_json *optList(std::string_view key) const;
    std::optional<JsonReader> optObject(std::string_view key) const;

    // As the opt* getters, but an absent or null value is an error too.
    QString requireString(std::string_view key) const;
    bool requireBool(std::string_view key) const;
    qint64 requireInteger(std::string_view key) const;
    const nlohmann::ordered_json &requireList(std::string_view key) const;

    std::optional<QString> lenientString(std::string_view key) const;
    std::optional<bool> lenientBool(std::string_view key) const;
    std::optional<double> lenientNumber(std::string_view key) const;

    const nlohmann::ordered_json &json() const { return *m_value; }

private:
    const nlohmann::ordered_json *find(std::string_view key) const;

    const nlohmann::ordered_json *m_value;
};

// JSON nested deeper than this is refused while it is parsed: a parsed tree
// is copied and written out recursively, so a deep document from a file
// would exhaust the stack. The files the UI reads stay far below it.
inline constexpr int kMaxJsonDepth = 64;

struct JsonParse
{
    std::optional<nlohmann::ordered_json> value;
    QString error; // when there is no value: why, as a short text
};

class JsonTooDeepError : public std::runtime_error
{
public:
    JsonTooDeepError();
};

// Parses UTF-8 JSON text, at most kMaxJsonDepth levels deep. Throws
// nlohmann's parse errors (invalid JSON, invalid UTF-8) or JsonTooDeepError.
nlohmann::ordered_json parseJsonOrThrow(std::string_view text);

// The same, but invalid JSON and deeper nesting give no value; no exception
// leaves these functions.
JsonParse parseJsonChecked(QByteArrayView bytes);
std::optional<nlohmann::ordered_json> parseJson(QByteArrayView bytes);

QString jsonToQString(const nlohmann::ordered_json &stringValue);
