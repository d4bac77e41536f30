#pragma once

#include <cmath>

#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

// Lets QString go straight into an ordered_json (as UTF-8 text), so callers
// can write {{"model", name}} without converting by hand.
template <typename BasicJson>
    requires std::is_same_v<BasicJson, nlohmann::ordered_json> || std::is_same_v<BasicJson, nlohmann::json>
void to_json(BasicJson &json, const QString &text)
{
    json = text.toStdString();
}

// A value from a worker reply as JSON: integers stay integers, a number that
// is not finite becomes null (JSON has none), other values their text.
inline nlohmann::ordered_json jsonFromVariant(const QVariant &value)
{
    switch (value.typeId())
    {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(value.toDouble()) ? nlohmann::ordered_json(value.toDouble()) : nlohmann::ordered_json();
    default:
        return value.isNull() ? nlohmann::ordered_json() : nlohmann::ordered_json(value.toString().toStdString());
    }
}
