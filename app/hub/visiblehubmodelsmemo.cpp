/*
 * Remembers the last list and gives it out again while holdsListFor finds every input unchanged;
 * otherwise visible walks the catalogue and stores the new list with its inputs. A new input to
 * the walk must be both compared and stored here.
 */
#include "hub/visiblehubmodelsmemo.h"

bool VisibleHubModelsMemo::holdsListFor(const HubModelList &catalogue, const HubVisibilityContext &context,
                                        bool showAll) const
{
    // An equal catalogue with data of its own doesn't match and merely costs a walk.
    return m_held && m_catalogue.isSharedWith(catalogue) && m_downloaded.isSameRecordSetAs(context.downloadedModels)
           && m_downloadingId == context.downloadingId && m_loadedModelPath == context.loadedModelPath
           && m_hideFragments == &context.hideFragments && m_showAll == showAll;
}

HubModelList VisibleHubModelsMemo::visible(const HubModelList &catalogue, const HubVisibilityContext &context,
                                           bool showAll)
{
    if (holdsListFor(catalogue, context, showAll))
        return m_visible;
    m_visible = visibleHubModels(catalogue, context, showAll);
    m_catalogue = catalogue;
    m_downloaded = context.downloadedModels;
    m_downloadingId = context.downloadingId;
    m_loadedModelPath = context.loadedModelPath;
    m_hideFragments = &context.hideFragments;
    m_showAll = showAll;
    m_held = true;
    return m_visible;
}
