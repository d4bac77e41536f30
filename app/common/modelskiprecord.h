#pragma once

#include <optional>

#include <QString>

// A model file that failed to load while a model was being chosen leaves one
// MODEL_SKIPPED record: `file` (its name), `error` (why it failed), `road`
// (which choice skipped it: "load_model" or "api") and `next`, the file tried
// in its place (null when none was left).
inline constexpr char kModelSkippedEvent[] = "MODEL_SKIPPED";

void logSkippedModel(const QString &path, const QString &error, const QString &road,
                     const std::optional<QString> &next, const std::optional<QString> &sandboxDir);
