/*
 * Loads a file with readRegularFile, parses its bytes with parseJsonChecked and folds the outcome
 * into one status, so invalid JSON becomes a refusal with a reason, not an exception.
 */
#include "common/jsonfile.h"

#include "common/jsonreader.h"

namespace
{
    bool isBlank(const QByteArray &bytes)
    {
        for (const char c : bytes)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return false;
        return true;
    }
}

JsonFileRead readJsonFile(const QString &path, qint64 maxBytes, LinkRule links)
{
    JsonFileRead result;
    RegularFileRead file = readRegularFile(path, maxBytes, links);
    // The status already starts as Missing.
    if (file.isMissing())
        return result;
    if (!file.isRead())
    {
        result.status = JsonFileRead::Status::Refused;
        result.fileRefusal = file.refusal;
        result.reason = file.reason;
        return result;
    }
    if (isBlank(file.bytes))
    {
        result.status = JsonFileRead::Status::Blank;
        return result;
    }
    JsonParse parse = parseJsonChecked(file.bytes);
    if (!parse.value)
    {
        result.status = JsonFileRead::Status::Refused;
        // fileRefusal stays None here, which tells bad content from a file that could not be read.
        result.reason = parse.error;
        return result;
    }
    result.status = JsonFileRead::Status::Read;
    result.value = std::move(parse.value);
    return result;
}
