/*
 * Compares two spec lists by model identifier alone, order included, and maps each identifier to
 * its position for finding a row.
 */
#pragma once

#include <algorithm>

#include <QHash>

#include "hub/hubmodelspec.h"

// For the lists that keep a row per model identifier.
namespace ModelRowIndex
{
    inline bool sameIds(const HubModelList &a, const HubModelList &b)
    {
        return a.size() == b.size() && std::ranges::equal(a, b, {}, &HubModelSpec::modelId, &HubModelSpec::modelId);
    }

    inline QHash<QString, qsizetype> positions(const HubModelList &specs)
    {
        QHash<QString, qsizetype> index;
        index.reserve(specs.size());
        // A repeated identifier keeps its last position, as insert() replaces the earlier value.
        for (qsizetype i = 0; i < specs.size(); ++i)
            index.insert(specs.at(i).modelId, i);
        return index;
    }
}
