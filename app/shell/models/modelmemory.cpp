/*
 * Loads and saves the shell's model memory as one small JSON file in the sandbox folder. An empty
 * folder name, an absent file or a refused one all read as an empty memory, and only refusals are
 * logged. Saving replaces the whole document, so a caller that changes one field has to pass the
 * other along too.
 */
#include "shell/models/modelmemory.h"

#include <algorithm>

#include <QFile>

#include "common/atomicfile.h"
#include "common/datafilerefusal.h"
#include "common/ggufheader.h"
#include "common/jsonfile.h"
#include "common/jsonreader.h"

namespace
{
    // A few paths; anything far larger is not this file.
    constexpr qint64 kMaxMemoryBytes = 1024 * 1024;

    QString memoryPath(const QString &sandboxDir)
    {
        return sandboxDir + u'/' + QLatin1StringView(kModelMemoryFileName);
    }
}

ModelMemory readModelMemory(const QString &sandboxDir)
{
    ModelMemory memory;
    // Without a folder the path would become a file at the root of the disk.
    if (sandboxDir.isEmpty())
        return memory;
    const QString path = memoryPath(sandboxDir);
    const JsonFileRead file = readJsonFile(path, kMaxMemoryBytes, LinkRule::Refuse);
    if (file.status == JsonFileRead::Status::Refused)
        logRefusedDataFile(path, file.reason, sandboxDir);
    if (file.status != JsonFileRead::Status::Read)
        return memory;
    try
    {
        const JsonReader reader(*file.value);
        if (const nlohmann::ordered_json *imported = reader.optList("imported"))
        {
            for (const nlohmann::ordered_json &item : *imported)
            {
                // Unusable items are skipped one by one: ["/a.gguf", 7, ""] yields one path.
                if (item.is_string() && !item.get_ref<const std::string &>().empty())
                    memory.imported.append(QString::fromStdString(item.get<std::string>()));
            }
        }
        memory.lastLoaded = reader.lenientString("lastLoaded");
        if (memory.lastLoaded && memory.lastLoaded->isEmpty())
            memory.lastLoaded.reset();
    }
    catch (const std::exception &e)
    {
        // A throw drops the paths gathered so far as well, so the result is never half filled.
        logRefusedDataFile(path, QString::fromUtf8(e.what()), sandboxDir);
        return {};
    }
    return memory;
}

bool writeModelMemory(const QString &sandboxDir, const ModelMemory &memory)
{
    if (sandboxDir.isEmpty())
        return false;
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["imported"] = nlohmann::ordered_json::array();
    // Order and duplicates are kept as given; toStdString() yields the UTF-8 that dump() insists
    // on.
    for (const QString &path : memory.imported)
        document["imported"].push_back(path.toStdString());
    document["lastLoaded"] = memory.lastLoaded ? nlohmann::ordered_json(memory.lastLoaded->toStdString())
                                               : nlohmann::ordered_json(nullptr);
    return writeFileAtomically(memoryPath(sandboxDir), QByteArray::fromStdString(document.dump()));
}

bool isLoadableAgain(const QString &path)
{
    // The header check opens without blocking: a FIFO put where the model
    // was never holds the start.
    return GgufHeader::refusal(path).isEmpty();
}
