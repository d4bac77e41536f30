#include "gpuselection.h"

#include "statisticstexts.h"
#include "vendorwords.h"

QString ChooseGpuName(const QList<DisplayAdapter> &adapters)
{
    QString chosen = QString::fromLatin1(StatisticsTexts::GpuNameFallback);
    for (const DisplayAdapter &adapter : adapters)
    {
        if (adapter.description.isEmpty() || adapter.basic
            || adapter.description.contains(QLatin1String(StatisticsTexts::BasicAdapterMarker)))
            continue;
        chosen = adapter.description;
        for (const char *word : GpuVendorWords)
        {
            if (adapter.description.contains(QLatin1String(word), Qt::CaseSensitive))
                return chosen;
        }
    }
    return chosen;
}

QString ReadGpuName(const IGpuInfo &gpu)
{
    return ChooseGpuName(gpu.ListDisplayAdapters());
}
