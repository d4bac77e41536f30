/*
 * Looks through one folder without descending into subfolders, filters entries by name before
 * size, and sorts what is left.
 */
#include "installedmodels.h"

#include <algorithm>

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

namespace
{
    // 50 × 1024 × 1024 bytes; a file of exactly this size is listed.
    constexpr qint64 MinModelBytes = 52'428'800;
}

QStringList listInstalledBridgeModelNames(const QString &modelsFolder)
{
    QStringList names;
    QSet<QString> listed;
    // Files only: directories and broken links are skipped, a working link
    // counts with its target's length.
    QDirIterator it(modelsFolder, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext())
    {
        const QFileInfo info = it.nextFileInfo();
        const QString name = info.fileName();
        // Only the checks use the lowered name: "Tiny.GGUF" passes and is listed in that spelling.
        const QString lower = name.toLower();
        if (!lower.endsWith(QLatin1StringView(".gguf")) || lower.contains(QLatin1StringView("0.5b")))
            continue;
        if (info.size() < MinModelBytes)
            continue;
        if (!listed.contains(name))
        {
            listed.insert(name);
            names.append(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}
