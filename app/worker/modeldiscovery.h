#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

// Which files are models, and how the worker finds and names them. Plain
// functions over the file system; nothing here calls the engine.
namespace ModelDiscovery
{
    struct StemEntry
    {
        QString stem;
        QString path;
    };
    // In folder-listing order (listings are sorted by name, so "the first"
    // file is the same on every run and file system).
    using StemIndex = QList<StemEntry>;

    // A ".gguf" file (not ".unfold.gguf" or ".backbone.gguf") of more than
    // 52,428,800 bytes. Anything that cannot be examined is not runnable.
    bool isRunnableNeuralFile(const QString &path);
    // Last path segment (split at '/' and '\'), lower-cased, ".gguf" removed.
    QString modelStem(const QString &path);
    // The runnable files of one folder (one level), first file per stem.
    StemIndex discoverModelsByStem(const QString &folder);
    // Preference order decides first, then index order.
    std::optional<QString> pickPreferredCartridge(const StemIndex &index, const QStringList &preferences);
    // 1 (small), 2 (medium) or 3 (large) coding request.
    int classifyCoderTier(const QString &query);
    // A ".mq72" vault name resolves to the first existing fallback model, or
    // to itself when there is none; other paths come back unchanged.
    QString resolveGgufDriverForVault(const QString &path, const QString &phoneModelsFolder);
    bool isVaultName(const QString &path);
    // Removes think blocks and stray closing tags from an inner answer.
    QString sanitizeInnerThink(const QString &text);
}
