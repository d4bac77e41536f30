#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "hub/hubmodelspec.h"

// What deleting a catalogue entry unloads and removes.

// True when the loaded file's own name is the entry's file name (exact
// case): a model of that name loaded from another folder counts, a longer
// name that merely ends the same way ("data.gguf" for "a.gguf") does not.
bool isLoadedAsFile(const QString &loadedPath, const QString &fileName);

// The files to remove, in order: the model file, then its partial download.
// An imported entry's file lies wherever the user picked it; the models
// folder's file of that name is removed only when it is that very file, and
// no other file ever is. Nothing without a models folder or a bare name.
QStringList removableModelFiles(const HubModelSpec &spec, const std::optional<QString> &modelsDir,
                                const std::optional<QString> &importedPath);

// The question the hub asks before a deletion, naming the file and its size.
struct ModelRemovalQuestion
{
    QString title;
    QString text;
    QString confirmLabel; // the button that goes ahead; the other cancels
    bool removesFiles = false; // false: the entry only leaves the hub
};

// `files` as removableModelFiles gives them; `importedPath` for an imported
// entry. With no file to remove, an imported entry is only forgotten.
ModelRemovalQuestion modelRemovalQuestion(const HubModelSpec &spec, qint64 sizeBytes, const QStringList &files,
                                          const std::optional<QString> &importedPath);

// The entry an imported file gets: "byom_" identifier, size badge, and the
// path it was imported from.
HubModelSpec byomModelSpec(const QString &path, const QString &fileName, qint64 sizeBytes);
