/*
 * Decides which model should answer a query, using the query's words and the files on disk.
 * Classification yields a route whose preferences are later matched against the model files of one
 * folder. That folder comes from the base model, so the base must be chosen, and resolved by the
 * caller, before the target is picked. The base also serves as the fallback target.
 */
#include "multilegchoice.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "apimodelchoice.h"
#include "apimodeltables.h"
#include "common/barefilename.h"
#include "modeldiscovery.h"
#include "multilegtables.h"

namespace
{
    // Sizes a base chosen by size must lie strictly between: big enough to be a
    // real model, small enough to load fast as the first of several.
    constexpr qint64 BaseMinBytesExclusive = 52'428'800;
    constexpr qint64 BaseMaxBytesExclusive = 1'073'741'824;

    bool isCodeQuery(const QString &query)
    {
        // Static, so the pattern is built once, on the first query, and reused after that.
        static const QRegularExpression pattern(QString(MultiLegTables::CodeQueryPattern),
                                                QRegularExpression::CaseInsensitiveOption);
        return pattern.match(query).hasMatch();
    }

    bool isDeepQuery(const QString &query)
    {
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        static const QRegularExpression pattern(QString(MultiLegTables::DeepQueryPattern),
                                                QRegularExpression::CaseInsensitiveOption);
        // Splitting on runs of whitespace and dropping empty parts keeps extra spaces from
        // counting as words. Ten words without a listed one are not deep; an eleventh makes them
        // so.
        const qsizetype words = query.trimmed().split(whitespace, Qt::SkipEmptyParts).size();
        return (words >= MultiLegTables::DeepMinWords) || pattern.match(query).hasMatch();
    }
}

MultiLegChoice::Route MultiLegChoice::classify(const QString &query)
{
    using namespace MultiLegTables;
    Route route;
    // Code is tested before depth, so "explain this python function" takes the code route although
    // "explain" is also a deep word. An empty query matches neither test and ends as reflex.
    if (isCodeQuery(query))
    {
        route.queryClass = QueryClass::Code;
        route.coderTier = ModelDiscovery::classifyCoderTier(query);
        route.elasticTier = HeavyElasticTier;
        route.elasticWidth = HeavyElasticWidth;
        switch (route.coderTier)
        {
        case 1:
            route.label = QuickCoderTierLabel.toString();
            route.preferences = ApiModelTables::QuickCoderStems;
            break;
        case 2:
            route.label = SimpleCoderTierLabel.toString();
            route.preferences = ApiModelTables::SimpleCoderStems;
            break;
        // Whatever is neither tier 1 nor 2 gets the heavy list, so each code route has a label and
        // preferences. The elastic settings above do not vary with the coder tier.
        default:
            route.label = HeavyCoderTierLabel.toString();
            route.preferences = ApiModelTables::HeavyCoderStems;
            break;
        }
        return route;
    }
    if (isDeepQuery(query))
    {
        route.queryClass = QueryClass::Deep;
        route.label = DeepTierLabel.toString();
        route.preferences = DeepReasoningStems;
        route.elasticTier = HeavyElasticTier;
        route.elasticWidth = HeavyElasticWidth;
        return route;
    }
    route.queryClass = QueryClass::Reflex;
    route.label = ReflexTierLabel.toString();
    route.preferences = ReflexStems;
    route.elasticTier = ReflexElasticTier;
    route.elasticWidth = ReflexElasticWidth;
    return route;
}

QString MultiLegChoice::baseModel(const QStringList &legPaths, const QString &reconcilerPath,
                                  const std::optional<QString> &loadedModelPath)
{
    // An empty path counts as no loaded model. A loaded one is taken without looking at its size
    // or at the disk.
    if (loadedModelPath && !loadedModelPath->isEmpty())
        return *loadedModelPath;

    std::optional<QString> smallest;
    qint64 smallestSize = 0;
    QStringList candidates = legPaths;
    // Placed last, so a leg of the same size is preferred to the reconciler.
    candidates.append(reconcilerPath);
    for (const QString &path : std::as_const(candidates))
    {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            continue;
        const qint64 size = info.size();
        if ((size <= BaseMinBytesExclusive) || (size >= BaseMaxBytesExclusive))
            continue;
        // The first fitting file is accepted whatever its size, as smallestSize means nothing
        // until then. The strict comparison keeps the earlier of two equal files.
        if (!smallest || (size < smallestSize))
        {
            smallest = path;
            smallestSize = size;
        }
    }
    // The fallback skips the checks above, so the returned path may name a file that is missing or
    // outside the size limits.
    return smallest.value_or(reconcilerPath);
}

MultiLegChoice::Target MultiLegChoice::target(const Route &route, const QString &base, const QString &resolvedBase,
                                              const QString &phoneModelsFolder)
{
    Target t;
    // The folder is derived from the base as given, while the resolved form is used only when no
    // preferred stem is found.
    t.folder = ApiModelChoice::modelFolder(base, phoneModelsFolder);
    const ModelDiscovery::StemIndex stems = ModelDiscovery::discoverModelsByStem(t.folder);
    t.path = ModelDiscovery::pickPreferredCartridge(stems, route.preferences).value_or(resolvedBase);
    t.name = lastPathSegment(t.path);
    return t;
}
