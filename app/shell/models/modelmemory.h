#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// What the shell remembers of its models across restarts: the files imported
// from elsewhere (in import order) and the model the user loaded last. Kept
// in the sandbox folder as {"imported":[path,...],"lastLoaded":path}, written
// whole and atomically; a file that cannot be read is recorded as refused and
// remembers nothing.
inline constexpr char kModelMemoryFileName[] = "corvane_models.json";

struct ModelMemory
{
    QStringList imported;
    std::optional<QString> lastLoaded;

    bool operator==(const ModelMemory &) const = default;
};

ModelMemory readModelMemory(const QString &sandboxDir);
bool writeModelMemory(const QString &sandboxDir, const ModelMemory &memory);

// A file worth loading again at start: a regular file (links followed) that
// opens without blocking and starts with the GGUF magic.
bool isLoadableAgain(const QString &path);
