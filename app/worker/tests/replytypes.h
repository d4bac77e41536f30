#pragma once

#include <QList>
#include <QStringList>
#include <QVariantMap>

// The "type" of each worker reply in order, the shape most tests check first.
inline QStringList replyTypes(const QList<QVariantMap> &replies)
{
    QStringList out;
    for (const QVariantMap &r : replies)
        out.append(r.value(QStringLiteral("type")).toString());
    return out;
}
