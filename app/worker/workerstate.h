#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QString>
#include <QVariantMap>

// What the worker remembers between commands; the models themselves live in
// the engine's process-wide state.
struct WorkerState
{
    // Resolved path of the main model the worker loaded last.
    std::optional<QString> loadedModelPath;
    // Whether the last secondary-model load succeeded. Unloading the secondary
    // model leaves it as it is, which keeps later turns from loading one again.
    bool secondaryLoaded = false;
    // Secondary-model files whose load failed, with the size and modification
    // time they had then: the API turns do not try them again until they change.
    QHash<QString, QString> failedSecondaryFiles;
};

// Where the worker's replies go (its reply signal, or a test's list).
using ReplySink = std::function<void(const QVariantMap &)>;
