/*
 * Picks the file for a model load by probing the disk in a fixed order where the first hit wins.
 * Activation tries the path, its twin and then the fallback names; the search for a secondary
 * model first rules itself out by RAM, main file size and a model already paired. Both only look,
 * so a file can still vanish before it is loaded.
 */
#include "shell/models/modelactivation.h"

#include <QFileInfo>

#include "shell/models/modelfiletable.h"

using namespace ModelFileTable;

namespace
{
    bool isFile(const QString &path)
    {
        return QFileInfo(path).isFile();
    }

    QString ggufTwin(const QString &path)
    {
        const QStringView suffix(kIndexSuffix);
        if (!path.endsWith(suffix, Qt::CaseInsensitive))
            return path;
        return path.chopped(suffix.size()) + QStringView(kGgufSuffix);
    }
}

QString resolveActivationPath(const QString &path, const std::optional<QString> &modelsDir)
{
    if (isFile(path) && !path.endsWith(QStringView(kIndexSuffix), Qt::CaseInsensitive))
        return path;
    // Without the index suffix the twin is the path itself, so for a missing file this probe just
    // fails again.
    const QString twin = ggufTwin(path);
    if (isFile(twin))
        return twin;
    if (modelsDir)
    {
        for (const char16_t *name : kFallbackModels)
        {
            const QString fallback = *modelsDir + u'/' + QStringView(name);
            if (isFile(fallback))
                return fallback;
        }
    }
    return path;
}

std::optional<QString> findAutoProxyCandidate(const QString &mainPath, const AutoProxyContext &context)
{
    if (context.availRamBytes < kAutoProxyMinAvailBytes || !context.modelsDir)
        return std::nullopt;
    const QFileInfo main(mainPath);
    // A missing main file counts as 0 bytes and so gets no secondary model.
    if ((main.isFile() ? main.size() : 0) < kAutoProxyMinMainBytes)
        return std::nullopt;
    // A loaded secondary model that is the main file itself does not stop the search.
    if (context.loadedProxyPath && *context.loadedProxyPath != mainPath)
        return std::nullopt;
    for (const char16_t *name : kAutoProxyModels)
    {
        const QString candidate = *context.modelsDir + u'/' + QStringView(name);
        if (candidate == mainPath)
            continue;
        const QFileInfo info(candidate);
        if (info.isFile() && info.size() > kAutoProxyMinCandidateBytes)
            return candidate;
    }
    return std::nullopt;
}
