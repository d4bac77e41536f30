#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

#include "common/regularfile.h"

// The one way the UI reads a JSON file: a regular file only, opened without
// blocking, at most `maxBytes`, parsed at most kMaxJsonDepth levels deep.

struct JsonFileRead
{
    enum class Status
    {
        Read,    // `value` holds the document (of any JSON type)
        Missing, // no file
        Blank,   // empty or white space only: nothing to read, nothing wrong
        Refused, // see `reason`
    };

    Status status = Status::Missing;
    std::optional<nlohmann::ordered_json> value;
    FileRefusal fileRefusal = FileRefusal::None; // for a refusal of the file itself
    QString reason;
};

JsonFileRead readJsonFile(const QString &path, qint64 maxBytes, LinkRule links = LinkRule::Follow);
