/*
 * Builds the ordered list of model paths that a load command tries, and picks its head. Three
 * sources feed one helper that drops repeats, so a path keeps the earliest place it earned. The
 * disk is read just for existence checks, and the sources are left unchanged.
 */
#include "commandmodelchoice.h"

#include <algorithm>

#include <QFileInfo>

#include "commandfiletexts.h"

QStringList commandModelCandidates(const QString &modelId, const CommandModelSources &sources)
{
    const auto pathOf = [&sources](const HubModelSpec &spec) { return sources.modelsFolder + u'/' + spec.fileName; };
    QStringList candidates;
    const auto add = [&candidates](const QString &path) {
        if (!candidates.contains(path))
            candidates.append(path);
    };

    if (modelId != QLatin1String(CommandFileTexts::kAutoModel))
    {
        for (const HubModelSpec &spec : sources.catalogue)
        {
            if ((spec.modelId == modelId || spec.fileName == modelId) && QFileInfo::exists(pathOf(spec)))
            {
                add(pathOf(spec));
                break;
            }
        }
    }
    // Taken without an existence check, so a file gone since the scan still becomes a candidate.
    if (sources.bestModelPath)
        add(*sources.bestModelPath);

    QList<const HubModelSpec *> downloaded;
    for (const HubModelSpec &spec : sources.catalogue)
    {
        // An entry recorded with size 0 does not count as downloaded.
        if (sources.downloadedModels.value(spec.modelId) > 0 && QFileInfo::exists(pathOf(spec)))
            downloaded.append(&spec);
    }
    // Stable, so equal sizes keep catalogue order: a=10, b=30, c=30 gives b, c, a.
    std::stable_sort(downloaded.begin(), downloaded.end(), [&sources](const HubModelSpec *a, const HubModelSpec *b) {
        return sources.downloadedModels.value(a->modelId) > sources.downloadedModels.value(b->modelId);
    });
    for (const HubModelSpec *spec : std::as_const(downloaded))
        add(pathOf(*spec));
    return candidates;
}

std::optional<QString> chooseCommandModel(const QString &modelId, const CommandModelSources &sources)
{
    const QStringList candidates = commandModelCandidates(modelId, sources);
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.first();
}
