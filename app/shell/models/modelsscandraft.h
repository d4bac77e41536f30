#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "hub/hubcatalogue.h"
#include "shell/models/modelsfolderscan.h"

// The models folder scan in two halves. With thousands of files, making their
// entries and measuring every entry's file take the UI thread too long, so
// the scan's thread drafts both from a copy of the catalogue; the UI thread
// then only checks the names the catalogue gained since the copy, appends and
// adds the figures up in catalogue order. The result equals composing it all
// at once on the UI thread with the catalogue as it is when the draft arrives.

// What one entry's file came to: its size when it has one, and its score
// when it may be the automatic choice.
struct ModelFileFinding
{
    std::optional<qint64> sizeBytes {};
    std::optional<qint64> bestScore {};
    QString path {}; // set with bestScore
};

// A new entry for an unknown file, with its name folded once.
struct ScannedModelEntry
{
    HubModelSpec spec {};
    QString foldedFileName {};
    ModelFileFinding finding {};
};

struct ModelsScanDraft
{
    HubCatalogue::Mark mark {}; // where the catalogue stood when it was copied
    // Per entry of the copy, in its order; nothing for an imported entry,
    // whose file the UI thread looks up as the import records stand then.
    QList<std::optional<ModelFileFinding>> copiedFindings {};
    // Listing order; names new to the copy and to each other.
    QList<ScannedModelEntry> scanned {};
    // The listing's files by name, for entries the catalogue gains since.
    QHash<QString, qint64> listed {};
};

// Any thread: works only on its arguments (the copy shares its data with the
// catalogue it came from; the catalogue detaches when it changes).
ModelsScanDraft draftModelsScan(const ModelsFolderListing &listing, const HubModelList &copy,
                                HubCatalogue::Mark mark, const QString &folder);

// UI thread: appends the drafted entries whose names the catalogue has not
// gained since, and composes the result over the whole catalogue.
ModelsScanResult settleModelsScan(const ModelsFolderListing &listing, const ModelsScanDraft &draft,
                                  HubCatalogue &catalogue, const QString &folder,
                                  const ImportedModelPaths &importedPaths);
