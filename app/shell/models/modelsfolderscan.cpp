#include "shell/models/modelsfolderscan.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "common/barefilename.h"
#include "common/fixedpoint.h"
#include "privatefolder.h"
#include "shell/models/modelfiletable.h"
#include "shell/models/rigfittable.h"

using namespace ModelFileTable;

namespace
{
    bool isListableModel(const QString &name, qint64 sizeBytes)
    {
        const QString lower = name.toLower();
        if (!lower.endsWith(QStringView(kGgufSuffix)) || sizeBytes < kMinModelBytes)
            return false;
        return std::ranges::none_of(kSidecarSuffixes,
                                    [&](const char16_t *suffix) { return lower.endsWith(QStringView(suffix)); });
    }

    // Catalogue file names compare ignoring case: kept folded, once per scan.
    QSet<QString> foldedFileNames(const HubCatalogue &catalogue)
    {
        QSet<QString> names;
        names.reserve(catalogue.entries().size());
        for (const HubModelSpec &spec : catalogue.entries())
            names.insert(spec.fileName.toCaseFolded());
        return names;
    }

    constexpr qsizetype kMaxSeededLegs = 2;

    qint64 bestScore(const QString &path, qint64 sizeBytes)
    {
        const QString lower = path.toLower();
        const bool bigFamily = std::ranges::any_of(
            kBigFamilyMarks, [&](const char16_t *mark) { return lower.contains(QStringView(mark)); });
        return sizeBytes + (bigFamily ? kBigFamilyBonusBytes : 0);
    }
}

std::optional<qint64> measureModelFile(const QString &folder, const QString &name)
{
    const std::optional<QString> path = joinBareFileName(folder, name);
    if (!path)
        return std::nullopt;
    const QFileInfo info(*path);
    if (!info.isFile())
        return std::nullopt;
    return info.size();
}

ModelsFolderListing readModelsFolder(const QString &folder, const QStringList &namesToMeasure,
                                     const ImportedModelPaths &importedPaths)
{
    ModelsFolderListing listing;
    if (!MakePrivatePath(folder))
        return listing;
    listing.folderReady = true;

    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries)
    {
        // Plain files only: a link that Qt lists as a file is still a link.
        if (entry.isFile() && !entry.isSymLink())
            listing.plainFiles.append({lastPathSegment(entry.filePath()), entry.size()});
    }
    for (const QString &name : namesToMeasure)
    {
        if (const std::optional<qint64> size = measureModelFile(folder, name))
            listing.measured.insert(name, *size);
    }
    for (auto imported = importedPaths.cbegin(); imported != importedPaths.cend(); ++imported)
    {
        if (const QFileInfo file(imported.value()); file.isFile())
            listing.importedSizes.insert(imported.key(), file.size());
    }
    return listing;
}

QString modelIdForFileName(const QString &prefix, const QString &fileName)
{
    QString id = fileName.toLower();
    for (QChar &c : id)
    {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            c = u'_';
    }
    return prefix + id;
}

HubModelSpec customModelSpec(const QString &fileName, qint64 sizeBytes, const QString &folder)
{
    const double gib = double(sizeBytes) / RigFitTable::kBytesPerGib;
    HubModelSpec spec;
    spec.modelId = modelIdForFileName(QString::fromUtf16(kCustomIdPrefix), fileName);
    spec.title = QString(fileName).remove(QString::fromUtf16(kGgufSuffix));
    spec.badge = QString::fromUtf16(kCustomBadge).arg(formatFixed(gib, 2));
    spec.description = QString::fromUtf16(kCustomDescription).arg(folder);
    spec.fileName = fileName;
    spec.sizeBytes = sizeBytes;
    spec.proxyCapable = gib <= kCustomProxyMaxGb;
    return spec;
}

ModelsScanResult composeModelsScan(const ModelsFolderListing &listing, HubCatalogue &catalogue,
                                   const QString &folder, const ImportedModelPaths &importedPaths)
{
    QSet<QString> known = foldedFileNames(catalogue);
    for (const auto &[name, size] : listing.plainFiles)
    {
        const QString folded = name.toCaseFolded();
        if (!known.contains(folded) && isListableModel(name, size) && catalogue.appendScanned(customModelSpec(name, size, folder)))
            known.insert(folded);
    }

    QHash<QString, qint64> listed;
    for (const auto &[name, size] : listing.plainFiles)
        listed.insert(name, size);

    ModelsScanResult result;
    std::optional<qint64> best;
    for (const HubModelSpec &spec : catalogue.entries())
    {
        if (spec.fileName.toLower().endsWith(QStringView(kIndexSuffix)))
            continue;
        const QString folderPath = folder + u'/' + spec.fileName;
        const bool imported = spec.modelId.startsWith(QStringView(kByomIdPrefix));
        const QString path = imported ? importedPaths.value(spec.modelId) : folderPath;
        // Measured off the UI thread, else listed; an entry the catalogue
        // gained since (an import) is measured now.
        std::optional<qint64> size;
        if (imported)
        {
            if (path.isEmpty())
                continue;
            if (const auto found = listing.importedSizes.constFind(spec.modelId); found != listing.importedSizes.cend())
                size = *found;
            else if (const QFileInfo file(path); file.isFile())
                size = file.size();
        }
        else if (const auto found = listing.measured.constFind(spec.fileName); found != listing.measured.cend())
            size = *found;
        else if (const auto file = listed.constFind(spec.fileName); file != listed.cend())
            size = *file;
        else
            size = measureModelFile(folder, spec.fileName);
        if (!size)
            continue;
        result.downloaded.insert(spec.modelId, *size);

        // The automatic choice stays within the models folder.
        if (path != folderPath)
            continue;
        if (*size < kMinModelBytes || path.toLower().contains(QStringView(kNeverBestMark)))
            continue;
        const qint64 score = bestScore(path, *size);
        if (!best || score > *best)
        {
            best = score;
            result.bestModelPath = path;
        }
    }
    return result;
}

std::optional<MultiLegSeed> seedMultiLegSelection(const HubModelList &catalogue, const DownloadedModels &downloaded,
                                                  const RigFigures &rig, const QStringList &selectedLegIds)
{
    QList<const HubModelSpec *> candidates;
    for (const HubModelSpec &spec : catalogue)
    {
        if (downloaded.contains(spec.modelId) && downloaded.value(spec.modelId) >= kMinModelBytes)
            candidates.append(&spec);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    // Smallest first; equal sizes keep catalogue order.
    std::ranges::stable_sort(candidates, {}, [&](const HubModelSpec *spec) { return downloaded.value(spec->modelId); });

    const HubModelSpec &reconciler = *candidates.takeLast();
    MultiLegSeed seed{.reconcilerId = reconciler.modelId, .legIds = selectedLegIds};
    RigFigures charged = rig;
    charged.reconcilerId = reconciler.modelId;
    const double budget = aiRamBudgetGb(rig);
    double used = estimateModelRamGb(reconciler, downloaded, charged);
    for (const HubModelSpec *leg : candidates)
    {
        const double total = used + estimateModelRamGb(*leg, downloaded, charged);
        if (total > budget || seed.legIds.size() >= kMaxSeededLegs)
            continue;
        if (!seed.legIds.contains(leg->modelId))
            seed.legIds.append(leg->modelId);
        used = total;
    }
    if (seed.legIds.isEmpty())
        seed.legIds.append(reconciler.modelId);
    return seed;
}
