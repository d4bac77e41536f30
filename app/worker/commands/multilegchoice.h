#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// The choices of a multi-leg turn made before any model runs: the query's
// class with its tier label, model preferences and elastic tier, and the
// base and target model files. Plain functions over the query and the file
// system; nothing here calls the engine.
namespace MultiLegChoice
{
    enum class QueryClass
    {
        Code,
        Deep,
        Reflex,
    };

    struct Route
    {
        QueryClass queryClass = QueryClass::Reflex;
        int coderTier = 0; // 1 to 3 for code queries, else 0
        QString label;
        QStringList preferences; // stem fragments, first match wins
        int elasticTier = 0;
        int elasticWidth = 0;
    };

    Route classify(const QString &query);

    // The loaded model when there is one; otherwise the smallest of the legs
    // followed by the reconciler among files longer than 50 MiB and shorter
    // than 1 GiB (unreadable files skipped, the earlier of equal sizes), or
    // the reconciler when none fits.
    QString baseModel(const QStringList &legPaths, const QString &reconcilerPath,
                      const std::optional<QString> &loadedModelPath);

    struct Target
    {
        QString folder; // where the stems were looked for
        QString path;
        QString name; // the path's last segment
    };

    // The route's first preferred stem in the base's folder (the companion
    // app's folder when the base has none), else the resolved base.
    Target target(const Route &route, const QString &base, const QString &resolvedBase, const QString &phoneModelsFolder);
}
