#pragma once

#include "hub/downloadedmodels.h"
#include "hub/hubmodelspec.h"

// A list made from a list of entries and the download records, made again
// only when either changed. As in VisibleHubModelsMemo, the copies kept here
// share their data with what they were made from, so "unchanged" is known at
// once. UI thread only.
class CatalogueListMemo
{
public:
    template <typename Make>
    HubModelList list(const HubModelList &from, const DownloadedModels &downloaded, Make make)
    {
        if (m_held && m_from.isSharedWith(from) && m_downloaded.isSameRecordSetAs(downloaded))
            return m_list;
        m_list = make();
        m_from = from;
        m_downloaded = downloaded;
        m_held = true;
        return m_list;
    }

private:
    bool m_held = false;
    HubModelList m_from;
    DownloadedModels m_downloaded;
    HubModelList m_list;
};
