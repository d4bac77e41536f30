#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

class CorvaneMainShellState;

// The result file of `status`, `flush_cache`, `load_model` and `prompt`: the
// command's id, its outcome and a snapshot of the shell (device, models,
// route, live engine figures, the last turn's analysis and text, the notepad
// and the telemetry report), keys in a fixed order. Reads the state only.
nlohmann::ordered_json buildCommandResult(const CorvaneMainShellState &state, const QString &id,
                                          const QString &status, const std::optional<QString> &error);

// Compact JSON with no whitespace between tokens; doubles keep a fractional
// part and a figure that is not finite is written as null.
QString encodeCommandResult(const nlohmann::ordered_json &result);
