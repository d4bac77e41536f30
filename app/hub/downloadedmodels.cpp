#include "hub/downloadedmodels.h"

void DownloadedModels::insert(const QString &modelId, qint64 sizeBytes)
{
    for (Entry &entry : m_entries)
    {
        if (entry.first == modelId)
        {
            entry.second = sizeBytes;
            return;
        }
    }
    m_entries.append({modelId, sizeBytes});
}

qint64 DownloadedModels::value(const QString &modelId) const
{
    for (const Entry &entry : m_entries)
    {
        if (entry.first == modelId)
            return entry.second;
    }
    return 0;
}

bool DownloadedModels::contains(const QString &modelId) const
{
    for (const Entry &entry : m_entries)
    {
        if (entry.first == modelId)
            return true;
    }
    return false;
}
