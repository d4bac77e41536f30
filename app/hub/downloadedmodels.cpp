/*
 * Keeps records in a list and finds them through a hash of list positions. Both must change
 * together, since a stored position is used as an index unchecked.
 */
#include "hub/downloadedmodels.h"

void DownloadedModels::insert(const QString &modelId, qint64 sizeBytes)
{
    if (const auto found = m_positions.constFind(modelId); found != m_positions.cend())
    {
        m_entries[*found].second = sizeBytes;
        return;
    }
    // Taken before the append, the size is the new entry's index: 0 for the first record.
    m_positions.insert(modelId, m_entries.size());
    m_entries.append({modelId, sizeBytes});
}

qint64 DownloadedModels::value(const QString &modelId) const
{
    const auto found = m_positions.constFind(modelId);
    return found == m_positions.cend() ? 0 : m_entries.at(*found).second;
}

bool DownloadedModels::contains(const QString &modelId) const
{
    return m_positions.contains(modelId);
}
