#include "hub/extracatalogue.h"

#include <QSet>

#include "common/datafilerefusal.h"
#include "common/regularfile.h"
#include "hub/hubcatalogue.h"

namespace
{
    void refuse(const QString &path, const QString &reason)
    {
        qWarning("extra model catalogue %s: %s", qPrintable(path), qPrintable(reason));
        // Read before the shell knows the sandbox folder: the record waits.
        logRefusedDataFile(path, reason, std::nullopt);
    }
}

HubModelList readExtraCatalogue(const QString &path, const HubModelList &builtIn)
{
    // Read at start-up on the UI thread: a FIFO or a device is refused at
    // once, and no more than the cap is read.
    const RegularFileRead file = readRegularFile(path, kExtraCatalogueMaxBytes);
    if (!file.isRead())
    {
        refuse(path, file.isMissing() ? QStringLiteral("no such file") : file.reason);
        return {};
    }
    try
    {
        // The same checks as the built-in file: https addresses, bare file names.
        VerifiedCatalogueData data = parseVerifiedCatalogue(file.bytes);
        if (data.models.size() > kExtraCatalogueMaxEntries)
        {
            refuse(path, QStringLiteral("more than %1 entries").arg(kExtraCatalogueMaxEntries));
            return {};
        }
        QSet<QString> known;
        for (const HubModelSpec &entry : builtIn)
            known.insert(entry.modelId);
        HubModelList extra;
        for (HubModelSpec &spec : data.models)
        {
            if (known.contains(spec.modelId))
                qWarning("extra model catalogue: %s is already listed", qPrintable(spec.modelId));
            else
                extra.append(std::move(spec));
        }
        return extra;
    }
    catch (const CatalogueError &e)
    {
        refuse(path, QString::fromUtf8(e.what()));
        return {};
    }
}
