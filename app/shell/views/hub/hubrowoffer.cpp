#include "shell/views/hub/hubrowoffer.h"

#include "hub/hubvisibility.h"
#include "shell/state/corvanemainshellstate.h"

HubRowOffer hubRowOffer(const CorvaneMainShellState &state, const HubModelSpec &spec)
{
    if (state.downloadingId == spec.modelId)
        return HubRowOffer::Downloading;
    if (isSpecDownloaded(spec, state.downloadedModels))
        return HubRowOffer::Controls;
    // A button that can only fail is never offered: an entry without a file
    // address cannot be downloaded, whatever its size says.
    if (hasDirectDownload(spec))
        return HubRowOffer::Download;
    return spec.url.isEmpty() ? HubRowOffer::NotOnDisk : HubRowOffer::ImportLocal;
}
