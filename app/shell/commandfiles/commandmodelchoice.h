#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "hub/downloadedmodels.h"
#include "hub/hubmodelspec.h"

// What a `load_model` command chooses from.
struct CommandModelSources
{
    HubModelList catalogue;           // in catalogue order, run-time entries in front
    DownloadedModels downloadedModels;
    std::optional<QString> bestModelPath;
    QString modelsFolder;
};

// The model files a `load_model` command may load, in the order they are
// tried: an entry named by `modelId` (its id or file name) whose file is in
// the models folder; then the best model the folder scan found; then every
// downloaded entry whose file is there, largest recorded size first (catalogue
// order on a tie). "auto" skips the first step. Each file appears once. A file
// that fails to load is skipped for the next, so one broken file cannot keep
// a working one from being used.
QStringList commandModelCandidates(const QString &modelId, const CommandModelSources &sources);

// The first of those; nothing when no step finds a file.
std::optional<QString> chooseCommandModel(const QString &modelId, const CommandModelSources &sources);
