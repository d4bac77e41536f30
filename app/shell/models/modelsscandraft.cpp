/*
 * Turns a folder listing into new catalogue entries, recorded sizes and a best model, in two
 * steps. Drafting works on a copy of the catalogue and changes nothing live; settling maps the
 * draft onto the live catalogue through the two marks, appends the new entries and tallies the
 * findings in catalogue order. A draft has to be settled with the listing and folder it was made
 * from. When the marks no longer line up, settling starts over through composeModelsScan(), which
 * does both steps at once.
 */
#include "shell/models/modelsscandraft.h"

#include <algorithm>

#include <QFileInfo>

#include "common/barefilename.h"
#include "shell/models/modelfiletable.h"

using namespace ModelFileTable;

namespace
{
    bool isListableModel(const QString &name, qint64 sizeBytes)
    {
        // Lowered once so that the suffixes match in any case. A sidecar such as "m.backbone.gguf"
        // passes the first test too, hence the second one.
        const QString lower = name.toLower();
        if (!lower.endsWith(QStringView(kGgufSuffix)) || sizeBytes < kMinModelBytes)
            return false;
        return std::ranges::none_of(kSidecarSuffixes,
                                    [&](const char16_t *suffix) { return lower.endsWith(QStringView(suffix)); });
    }

    bool isImportedEntry(const HubModelSpec &spec)
    {
        return spec.modelId.startsWith(QStringView(kByomIdPrefix));
    }

    bool isIndexFile(const HubModelSpec &spec)
    {
        return spec.fileName.toLower().endsWith(QStringView(kIndexSuffix));
    }

    qint64 bestScore(const QString &path, qint64 sizeBytes)
    {
        const QString lower = path.toLower();
        const bool bigFamily = std::ranges::any_of(
            kBigFamilyMarks, [&](const char16_t *mark) { return lower.contains(QStringView(mark)); });
        // A big family file of 5 GiB scores as 25 GiB and beats a 24 GiB file of another family;
        // between two big ones the size still decides.
        return sizeBytes + (bigFamily ? kBigFamilyBonusBytes : 0);
    }

    // The automatic choice stays within the models folder.
    ModelFileFinding sized(qint64 sizeBytes, const QString &path, const QString &folderPath)
    {
        ModelFileFinding finding {.sizeBytes = sizeBytes};
        // The size is returned either way, so the file still counts as downloaded; without a score
        // and path it just cannot become the best model. The paths are compared as text, not as
        // files on disk.
        if (path != folderPath || sizeBytes < kMinModelBytes || path.toLower().contains(QStringView(kNeverBestMark)))
            return finding;
        finding.bestScore = bestScore(path, sizeBytes);
        finding.path = path;
        return finding;
    }

    // An entry's file in the models folder: measured off the UI thread, else
    // listed; one named by no listing (an entry added since) is measured now.
    ModelFileFinding findFolderFile(const HubModelSpec &spec, const ModelsFolderListing &listing,
                                    const QHash<QString, qint64> &listed, const QString &folder)
    {
        // No size at all, so an index entry is not recorded as downloaded even when its file
        // exists.
        if (isIndexFile(spec))
            return {};
        std::optional<qint64> size;
        // The measured size goes first because it follows links, while the listing holds plain
        // files only. The last resort touches the disk on the calling thread.
        if (const auto found = listing.measured.constFind(spec.fileName); found != listing.measured.cend())
            size = *found;
        else if (const auto file = listed.constFind(spec.fileName); file != listed.cend())
            size = *file;
        else
            size = measureModelFile(folder, spec.fileName);
        if (!size)
            return {};
        const QString path = folder + u'/' + spec.fileName;
        // The same path twice: a file found here lies in the folder by construction, so the folder
        // test passes.
        return sized(*size, path, path);
    }

    // An imported entry's file is the one it was imported from, as the
    // import records stand now: one no longer known has none.
    ModelFileFinding findImportedFile(const HubModelSpec &spec, const ModelsFolderListing &listing,
                                      const QString &folder, const ImportedModelPaths &importedPaths)
    {
        if (isIndexFile(spec))
            return {};
        const QString path = importedPaths.value(spec.modelId);
        if (path.isEmpty())
            return {};
        std::optional<qint64> size;
        if (const auto found = listing.importedSizes.constFind(spec.modelId); found != listing.importedSizes.cend())
            size = *found;
        else if (const QFileInfo file(path); file.isFile())
            size = file.size();
        if (!size)
            return {};
        // The last argument is where the file would lie inside the models folder. An import from
        // elsewhere differs from it and keeps its size but gets no score.
        return sized(*size, path, folder + u'/' + spec.fileName);
    }

    // Adds the findings up in catalogue order: a later entry of one
    // identifier replaces the size in place, the first best score wins.
    struct ScanTally
    {
        void add(const QString &modelId, const ModelFileFinding &finding)
        {
            // An entry without a file changes nothing, so a size recorded by an earlier entry of
            // the same identifier stays.
            if (!finding.sizeBytes)
                return;
            result.downloaded.insert(modelId, *finding.sizeBytes);
            if (finding.bestScore && (!best || *finding.bestScore > *best))
            {
                best = finding.bestScore;
                result.bestModelPath = finding.path;
            }
        }

        ModelsScanResult result;
        std::optional<qint64> best;
    };
}

ModelsScanDraft draftModelsScan(const ModelsFolderListing &listing, const HubModelList &copy,
                                HubCatalogue::Mark mark, const QString &folder)
{
    ModelsScanDraft draft {.mark = mark, .copiedFindings = {}, .scanned = {}, .listed = {}};
    draft.listed.reserve(listing.plainFiles.size());
    for (const auto &[name, size] : listing.plainFiles)
        draft.listed.insert(name, size);

    // Catalogue file names compare ignoring case.
    QSet<QString> known;
    known.reserve(copy.size() + listing.plainFiles.size());
    for (const HubModelSpec &spec : copy)
        known.insert(spec.fileName.toCaseFolded());
    for (const auto &[name, size] : listing.plainFiles)
    {
        QString folded = name.toCaseFolded();
        // The catalogue takes bare names only (appendScanned).
        if (known.contains(folded) || !isListableModel(name, size) || !isBareFileName(name))
            continue;
        // Recorded at once, so of "A.gguf" and "a.gguf" on a case-sensitive disk only the first
        // listed becomes an entry. This has to precede the next line, which moves `folded` away.
        known.insert(folded);
        ScannedModelEntry entry {.spec = customModelSpec(name, size, folder), .foldedFileName = std::move(folded)};
        entry.finding = findFolderFile(entry.spec, listing, draft.listed, folder);
        draft.scanned.append(std::move(entry));
    }

    draft.copiedFindings.reserve(copy.size());
    for (const HubModelSpec &spec : copy)
    {
        // The empty slot keeps the findings in step with the copy, since settling indexes them by
        // position. Imported entries are looked up there, with the import records of that moment.
        if (isImportedEntry(spec))
            draft.copiedFindings.append(std::nullopt);
        else
            draft.copiedFindings.append(findFolderFile(spec, listing, draft.listed, folder));
    }
    return draft;
}

ModelsScanResult settleModelsScan(const ModelsFolderListing &listing, const ModelsScanDraft &draft,
                                  HubCatalogue &catalogue, const QString &folder,
                                  const ImportedModelPaths &importedPaths)
{
    // The copy's entries are one run: those imported since come before it,
    // those added at the end after it.
    const HubCatalogue::Mark now = catalogue.mark();
    // Drafted from 10 entries with 2 imported; one import and one added entry later the mark says
    // 12 and 3. The copy then spans 1 up to 11, and entries 0 and 11 are new.
    const qsizetype copyStart = now.imported - draft.mark.imported;
    const qsizetype copyEnd = copyStart + draft.mark.size;
    // Starting over does not loop: a draft of the live catalogue has the live mark, so its copy
    // starts at 0 and ends at now.size.
    if (copyStart < 0 || copyEnd > now.size || draft.copiedFindings.size() != draft.mark.size)
        return composeModelsScan(listing, catalogue, folder, importedPaths); // drafted from another catalogue

    // File names that entered the catalogue after the copy was taken; the draft could not know
    // them.
    QSet<QString> gained;
    for (qsizetype i = 0; i < now.size; ++i)
    {
        // Jumps over the copy, whose names the draft has already weighed. The copy may reach to
        // the end, so the bound is tested again below.
        if (i == copyStart)
            i = copyEnd;
        if (i < now.size)
            gained.insert(catalogue.entries().at(i).fileName.toCaseFolded());
    }
    // Identifiers stay distinct: a name whose plain one is taken, by then,
    // gets its own (a few thousand lookups, only for new entries).
    QSet<QString> ids = draft.scanned.isEmpty() ? QSet<QString>() : catalogueModelIds(catalogue);
    QList<const ModelFileFinding *> appendedFindings;
    appendedFindings.reserve(draft.scanned.size());
    catalogue.reserveMore(draft.scanned.size());
    for (const ScannedModelEntry &entry : draft.scanned)
    {
        // The file got an entry while the draft was being made; appending it would list it twice.
        if (gained.contains(entry.foldedFileName))
            continue;
        HubModelSpec spec = entry.spec;
        spec.modelId = distinctModelId(spec.modelId, spec.fileName, ids);
        if (!catalogue.appendScanned(spec))
            continue;
        // Needed within one scan too: after "a-b.gguf" takes the plain identifier, "a_b.gguf" has
        // to find it taken.
        ids.insert(spec.modelId);
        // Added only after a successful append, so finding k belongs to catalogue entry now.size +
        // k, which the tally relies on. The pointers lead into the draft, which outlives them.
        appendedFindings.append(&entry.finding);
    }

    ScanTally tally;
    const HubModelList &entries = catalogue.entries();
    tally.result.downloaded.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
    {
        const HubModelSpec &spec = entries.at(i);
        // The order of the tests matters: an imported entry inside the copy has an empty slot, so
        // it must be caught before the copy's range is tried, where the slot is read unchecked.
        if (i >= now.size)
            tally.add(spec.modelId, *appendedFindings.at(i - now.size));
        else if (isImportedEntry(spec))
            tally.add(spec.modelId, findImportedFile(spec, listing, folder, importedPaths));
        else if (i >= copyStart && i < copyEnd)
            tally.add(spec.modelId, *draft.copiedFindings.at(i - copyStart));
        else
            tally.add(spec.modelId, findFolderFile(spec, listing, draft.listed, folder));
    }
    // A member of a local is not moved implicitly on return; without std::move the result would be
    // copied.
    return std::move(tally.result);
}

ModelsScanResult composeModelsScan(const ModelsFolderListing &listing, HubCatalogue &catalogue,
                                   const QString &folder, const ImportedModelPaths &importedPaths)
{
    // The draft is complete before settling begins, so the appends there cannot disturb the
    // entries being read here.
    return settleModelsScan(listing, draftModelsScan(listing, catalogue.entries(), catalogue.mark(), folder),
                            catalogue, folder, importedPaths);
}
