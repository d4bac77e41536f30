#pragma once

#include <optional>

#include <QString>

#include "hub/hubvisibility.h"

// The hub's list as visibleHubModels last gave it, with what it was made of.
// Each state change asks for the list several times (the gate, the catalogue
// card, the chips, the hub rows) while the catalogue and the records seldom
// change; with thousands of models each walk costs the UI thread. The memo
// keeps copies that share the catalogue's and the records' data, so "the
// same, unchanged" is known without comparing entries: any change to either
// detaches it from the copy here.
class VisibleHubModelsMemo
{
public:
    HubModelList visible(const HubModelList &catalogue, const HubVisibilityContext &context, bool showAll);

private:
    bool holdsListFor(const HubModelList &catalogue, const HubVisibilityContext &context, bool showAll) const;

    bool m_held = false;
    HubModelList m_catalogue;
    DownloadedModels m_downloaded;
    std::optional<QString> m_downloadingId;
    std::optional<QString> m_loadedModelPath;
    const HubHideFragments *m_hideFragments = nullptr;
    bool m_showAll = false;
    HubModelList m_visible;
};
