#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// Lets QString go straight into an ordered_json (as UTF-8 text), so callers
// can write {{"model", name}} without converting by hand.
template <typename BasicJson>
    requires std::is_same_v<BasicJson, nlohmann::ordered_json> || std::is_same_v<BasicJson, nlohmann::json>
void to_json(BasicJson &json, const QString &text)
{
    json = text.toStdString();
}
