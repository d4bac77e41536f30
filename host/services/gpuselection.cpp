/*
 * Picks one display adapter to represent the machine and shapes it for display. Both the name and
 * the figures come from the same choice, so they cannot disagree on the adapter.
 */
#include "gpuselection.h"

#include "statisticstexts.h"
#include "vendorwords.h"

std::optional<DisplayAdapter> ChooseGpu(const QList<DisplayAdapter> &adapters)
{
    std::optional<DisplayAdapter> chosen;
    for (const DisplayAdapter &adapter : adapters)
    {
        if (adapter.description.isEmpty() || adapter.basic
            || adapter.description.contains(QLatin1String(StatisticsTexts::BasicAdapterMarker)))
            continue;
        // Overwritten by each later usable adapter, so without a vendor match the last one wins:
        // from "A", "B" the result is "B", but from "Radeon", "B" it is "Radeon".
        chosen = adapter;
        for (const char *word : GpuVendorWords)
        {
            if (adapter.description.contains(QLatin1String(word), Qt::CaseSensitive))
                return chosen;
        }
    }
    return chosen;
}

QString ChooseGpuName(const QList<DisplayAdapter> &adapters)
{
    const std::optional<DisplayAdapter> chosen = ChooseGpu(adapters);
    return chosen ? chosen->description : QString::fromLatin1(StatisticsTexts::NoGpu);
}

GpuFigures ReadGpu(const IGpuInfo &gpu)
{
    const std::optional<DisplayAdapter> chosen = ChooseGpu(gpu.ListDisplayAdapters());
    if (!chosen)
        return {QString::fromLatin1(StatisticsTexts::NoGpu), 0};
    return {chosen->description, chosen->vramBytes};
}
