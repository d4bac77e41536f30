#pragma once

#include <optional>

#include <QString>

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

// The model file a `load_model` command loads: an entry named by `modelId`
// (its id or file name) whose file is in the models folder; else the best
// model the folder scan found; else the downloaded entry with the largest
// recorded size whose file is there (the first one on a tie). "auto" skips
// the first step. Nothing when no step finds a file.
std::optional<QString> chooseCommandModel(const QString &modelId, const CommandModelSources &sources);
