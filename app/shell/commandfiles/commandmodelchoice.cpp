#include "commandmodelchoice.h"

#include <QFileInfo>

#include "commandfiletexts.h"

std::optional<QString> chooseCommandModel(const QString &modelId, const CommandModelSources &sources)
{
    const auto pathOf = [&sources](const HubModelSpec &spec) { return sources.modelsFolder + u'/' + spec.fileName; };

    if (modelId != QLatin1String(CommandFileTexts::kAutoModel))
    {
        for (const HubModelSpec &spec : sources.catalogue)
        {
            if ((spec.modelId == modelId || spec.fileName == modelId) && QFileInfo::exists(pathOf(spec)))
                return pathOf(spec);
        }
    }
    if (sources.bestModelPath)
        return sources.bestModelPath;

    std::optional<QString> choice;
    qint64 bestBytes = 0;
    for (const HubModelSpec &spec : sources.catalogue)
    {
        const qint64 bytes = sources.downloadedModels.value(spec.modelId);
        if (bytes > bestBytes && QFileInfo::exists(pathOf(spec)))
        {
            choice = pathOf(spec);
            bestBytes = bytes;
        }
    }
    return choice;
}
