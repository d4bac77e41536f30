#pragma once

#include <optional>

#include <QString>

#include "hub/downloadedmodels.h"
#include "hub/hubcatalogue.h"
#include "hub/hubmodelspec.h"

// Which catalogue entries count as downloaded and which the hub lists.

// Any recorded file of at least 50 MiB counts, not only a complete one: the
// threshold is the smaller of the expected size less 4 KiB and 52,428,800.
inline constexpr qint64 kDownloadedSizeFloor = 52428800;
inline constexpr qint64 kDownloadedSizeSlack = 4096;

bool isSpecDownloaded(const HubModelSpec &spec, const DownloadedModels &downloadedModels);

// True when the entry's address names a model file to fetch (it ends in
// ".gguf", any case); a repository page or no address at all does not.
bool hasDirectDownload(const HubModelSpec &spec);

// What the hide rules look at besides the entry itself.
struct HubVisibilityContext
{
    const DownloadedModels &downloadedModels;
    std::optional<QString> downloadingId = std::nullopt;
    std::optional<QString> loadedModelPath = std::nullopt; // set while a main model is loaded
    const HubHideFragments &hideFragments = hubHideFragments();
};

// True when the hub hides the entry; the first rule that applies decides:
// being downloaded and being the loaded model list it; index files, pieces of
// split models and the background legs and packs hide it; otherwise it is
// listed exactly when it is downloaded.
bool isBackgroundOrHiddenSpec(const HubModelSpec &spec, const HubVisibilityContext &context);

// The whole list while `showAll` is on, else the entries not hidden, in list order.
HubModelList visibleHubModels(const HubModelList &catalogue, const HubVisibilityContext &context, bool showAll);
