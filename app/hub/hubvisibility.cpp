/*
 * Works out which catalogue entries the hub lists, from recorded file sizes, the running download,
 * the loaded model and parts of file names. visibleHubModels asks isBackgroundOrHiddenSpec about
 * one entry after another; that tries its rules in turn and falls back on isSpecDownloaded. The
 * results rest on the arguments alone.
 */
#include "hub/hubvisibility.h"

#include <QRegularExpression>

bool isSpecDownloaded(const HubModelSpec &spec, const DownloadedModels &downloadedModels)
{
    const qint64 recorded = downloadedModels.value(spec.modelId);
    // An expected 1,000,000 bytes gives 995,904, and 10 GiB gives the floor. At 4096 bytes or less
    // the threshold is zero or below, so the entry counts even without a record.
    const qint64 threshold = qMin(spec.sizeBytes - kDownloadedSizeSlack, kDownloadedSizeFloor);
    return recorded >= threshold;
}

bool hasDirectDownload(const HubModelSpec &spec)
{
    return spec.url.endsWith(u".gguf", Qt::CaseInsensitive);
}

namespace
{
    bool containsAny(const QString &name, const QStringList &fragments)
    {
        for (const QString &fragment : fragments)
        {
            if (name.contains(fragment))
                return true;
        }
        return false;
    }

    bool isSplitPiece(const QString &lowerName)
    {
        // "\z", not "$": PCRE's "$" also matches before a final newline.
        static const QRegularExpression piece(QStringLiteral(R"(-part\d+\.(mq72|gguf)\z)"));
        return piece.match(lowerName).hasMatch();
    }
}

bool isBackgroundOrHiddenSpec(const HubModelSpec &spec, const HubVisibilityContext &context)
{
    // The suffix and fragment tests below are case-sensitive, so a fragment must be lower case to
    // match.
    const QString name = spec.fileName.toLower();
    if (context.downloadingId && *context.downloadingId == spec.modelId)
        return false;
    if (context.loadedModelPath && context.loadedModelPath->toLower().endsWith(name))
        return false;
    if (name.endsWith(u".mq72"))
        return true;
    if (isSplitPiece(name))
        return true;
    if (containsAny(name, context.hideFragments.backgroundLegs))
        return true;
    if (containsAny(name, context.hideFragments.systemPacks))
        return true;
    return !isSpecDownloaded(spec, context.downloadedModels);
}

HubModelList visibleHubModels(const HubModelList &catalogue, const HubVisibilityContext &context, bool showAll)
{
    if (showAll)
        return catalogue;
    HubModelList visible;
    for (const HubModelSpec &spec : catalogue)
    {
        if (!isBackgroundOrHiddenSpec(spec, context))
            visible.append(spec);
    }
    return visible;
}
