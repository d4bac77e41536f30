/*
 * Gathers file sizes from the models folder and turns names and sizes into catalogue entries,
 * identifiers and a first multi-leg selection. Files are looked at in readModelsFolder() and
 * measureModelFile(); the other functions work from what their callers hand them. The listing
 * comes first, and entries are then built from its names and sizes. Nothing is kept between calls.
 */
#include "shell/models/modelsfolderscan.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "common/barefilename.h"
#include "common/fixedpoint.h"
#include "privatefolder.h"
#include "shell/models/modelfiletable.h"
#include "shell/models/rigfittable.h"

using namespace ModelFileTable;

namespace
{
    constexpr qsizetype kMaxSeededLegs = 2;
}

std::optional<qint64> measureModelFile(const QString &folder, const QString &name)
{
    // A name that joinBareFileName() turns down has no size, the same answer as for a missing
    // file.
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
    // Comes before the listing: on failure folderReady stays false, which tells an unusable folder
    // from an empty one.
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
        // A name without a file is left out rather than stored as 0, so an empty file and a
        // missing one stay apart.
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
        // Only ASCII letters and digits survive: "Qwen 2.5-é.gguf" ends as "qwen_2_5___gguf". The
        // loop walks UTF-16 units, so a character stored as a surrogate pair becomes two
        // underscores.
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            c = u'_';
    }
    return prefix + id;
}

QString distinctModelId(const QString &plainId, const QString &fileName, const QSet<QString> &taken)
{
    if (!taken.contains(plainId))
        return plainId;
    // FNV-1a of the exact name: the same name always gets the same id.
    quint32 hash = 2166136261u;
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which would
    // give another hash there. The product wraps at 32 bits, as the hash needs.
    for (const char byte : fileName.toUtf8())
        hash = (hash ^ quint8(byte)) * 16777619u;
    const QString hashed = plainId + u'_' + QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
    QString id = hashed;
    // Each try starts again from the hashed form, giving "_2", then "_3", not "_2_3". It ends
    // because the taken set is finite.
    for (int n = 2; taken.contains(id); ++n)
        id = hashed + u'_' + QString::number(n);
    return id;
}

QSet<QString> catalogueModelIds(const HubCatalogue &catalogue)
{
    QSet<QString> ids;
    ids.reserve(catalogue.entries().size());
    for (const HubModelSpec &spec : catalogue.entries())
        ids.insert(spec.modelId);
    return ids;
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

std::optional<MultiLegSeed> seedMultiLegSelection(const HubModelList &catalogue, const DownloadedModels &downloaded,
                                                  const RigFigures &rig, const QStringList &selectedLegIds)
{
    // Pointers into `catalogue`: they hold only while that list stays unchanged.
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

    // After the sort the largest is last; taking it out keeps it from being weighed as its own
    // leg. Of equally large ones the last in catalogue order is chosen.
    const HubModelSpec &reconciler = *candidates.takeLast();
    MultiLegSeed seed{.reconcilerId = reconciler.modelId, .legIds = selectedLegIds};
    RigFigures charged = rig;
    // The estimates see the new reconciler, while the budget comes from the rig as it was given.
    charged.reconcilerId = reconciler.modelId;
    const double budget = aiRamBudgetGb(rig);
    double used = estimateModelRamGb(reconciler, downloaded, charged);
    for (const HubModelSpec *leg : candidates)
    {
        // With a budget of 10, a reconciler of 6 and legs of 1, 2 and 3, the totals 7 and 9 fit;
        // the third leg is passed over because two are chosen. A leg that is skipped adds nothing
        // to `used`.
        const double total = used + estimateModelRamGb(*leg, downloaded, charged);
        if (total > budget || seed.legIds.size() >= kMaxSeededLegs)
            continue;
        // A leg the user had already selected is charged like the others but not listed twice.
        if (!seed.legIds.contains(leg->modelId))
            seed.legIds.append(leg->modelId);
        used = total;
    }
    if (seed.legIds.isEmpty())
        seed.legIds.append(reconciler.modelId);
    return seed;
}
