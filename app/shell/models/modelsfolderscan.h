#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include "hub/downloadedmodels.h"
#include "hub/hubcatalogue.h"
#include "shell/models/rigfit.h"

// The models folder scan: which catalogue models are on disk, entries for
// unknown GGUF files, the best model for automatic use, and the first
// multi-leg selection. The file-system half (readModelsFolder) may run on any
// thread; composing works on the catalogue and belongs to the UI thread
// (modelsscandraft.h moves the bulk of it off).

struct ModelsFolderListing
{
    bool folderReady = false; // false: the folder could not be made; publish nothing
    // The folder's plain files (no links, no subfolders), by name.
    QList<QPair<QString, qint64>> plainFiles;
    // Sizes of the requested names that are files (links followed).
    QHash<QString, qint64> measured;
    // Imported entries' files, by identifier, where they are files.
    QHash<QString, qint64> importedSizes;
};

// Identifier of an imported entry -> the path its file was imported from.
using ImportedModelPaths = QHash<QString, QString>;

// Makes the folder when missing, lists it and measures `namesToMeasure` and
// the imported files. A folder that cannot be listed leaves `plainFiles` empty.
ModelsFolderListing readModelsFolder(const QString &folder, const QStringList &namesToMeasure,
                                     const ImportedModelPaths &importedPaths = {});

// The size of folder/name when that is a file (links followed).
std::optional<qint64> measureModelFile(const QString &folder, const QString &name);

struct ModelsScanResult
{
    DownloadedModels downloaded;  // in catalogue order
    std::optional<QString> bestModelPath;
};

// The entry the scan adds for an unknown file, under modelIdForFileName()'s
// identifier (the scan makes it distinct: distinctModelId()).
HubModelSpec customModelSpec(const QString &fileName, qint64 sizeBytes, const QString &folder);
// "prefix" + the name in lower case with each other character as "_": the
// plain identifier, which two names may share ("a-b.gguf", "a_b.gguf").
QString modelIdForFileName(const QString &prefix, const QString &fileName);
// `plainId` when no entry holds it yet; otherwise it with "_" and eight hex
// digits of a hash of the exact `fileName` (and "_2", "_3", ... in the
// unlikely case that is taken too). Identifiers already given never change:
// only the later of two names sharing a plain identifier gets the longer one.
QString distinctModelId(const QString &plainId, const QString &fileName, const QSet<QString> &taken);
// Every identifier the catalogue holds.
QSet<QString> catalogueModelIds(const HubCatalogue &catalogue);

// Appends entries for unknown files (names compare ignoring case, so a
// catalogue file in another case gets none), then records the size of every
// entry's file and picks the best model. An imported entry's file is the one
// it was imported from, wherever that lies, and nothing else: one that is no
// longer known has no file. Entries added to the catalogue since the listing
// was read are measured here. At once, on the calling thread: the scan itself
// drafts off the UI thread and finishes on it (modelsscandraft.h).
ModelsScanResult composeModelsScan(const ModelsFolderListing &listing, HubCatalogue &catalogue,
                                   const QString &folder, const ImportedModelPaths &importedPaths = {});

struct MultiLegSeed
{
    QString reconcilerId;
    QStringList legIds;
};

// The first selection: the largest recorded model reconciles, the smallest
// that fit beside it in the budget join `selectedLegIds` while it holds fewer
// than two; when it is still empty, the reconciler alone. Nothing when no
// model of 50 MiB is recorded.
std::optional<MultiLegSeed> seedMultiLegSelection(const HubModelList &catalogue, const DownloadedModels &downloaded,
                                                  const RigFigures &rig, const QStringList &selectedLegIds);
