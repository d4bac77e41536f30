/*
 * Copies the argument map once, then answers lookups by comparing type ids, so no value is ever
 * converted.
 */
#include "devicearguments.h"

DeviceArguments::DeviceArguments(const QVariant &arguments)
{
    if (arguments.typeId() == QMetaType::QVariantMap)
        m_map = arguments.toMap();
}

QString DeviceArguments::String(const QString &key, const QString &fallback) const
{
    // An absent key yields an invalid QVariant, whose type id fails the check below.
    const QVariant value = m_map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

bool DeviceArguments::Boolean(const QString &key, bool fallback) const
{
    const QVariant value = m_map.value(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}
