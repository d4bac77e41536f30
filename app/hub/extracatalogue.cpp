#include "hub/extracatalogue.h"

#include <algorithm>

#include <QFile>

#include "hub/hubcatalogue.h"

HubModelList readExtraCatalogue(const QString &path, const HubModelList &builtIn)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        qWarning("extra model catalogue %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return {};
    }
    try
    {
        HubModelList extra;
        // The same checks as the built-in file: https addresses, bare file names.
        for (HubModelSpec &spec : parseVerifiedCatalogue(file.readAll()).models)
        {
            const bool known = std::any_of(builtIn.begin(), builtIn.end(),
                                           [&](const HubModelSpec &entry) { return entry.modelId == spec.modelId; });
            if (known)
                qWarning("extra model catalogue: %s is already listed", qPrintable(spec.modelId));
            else
                extra.append(std::move(spec));
        }
        return extra;
    }
    catch (const CatalogueError &e)
    {
        qWarning("extra model catalogue %s: %s", qPrintable(path), e.what());
        return {};
    }
}
