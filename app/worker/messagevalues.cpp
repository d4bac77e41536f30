/*
 * Reads typed values from a map whose contents may not be what the caller expects. Every reader
 * goes through valueOf, which turns absent and null entries into one invalid QVariant, and checks
 * the stored type before converting. Kinds are not converted into each other: the text "5" is not
 * a number, and the integer 1 is not true.
 */
#include "messagevalues.h"

#include <cmath>
#include <limits>

namespace
{
    QVariant valueOf(const QVariantMap &message, const QLatin1StringView key)
    {
        const auto it = message.constFind(QString(key));
        // The invalid QVariant returned here has an unknown meta type, so each type test in the
        // readers fails and the fallback is used.
        if ((it == message.cend()) || it->isNull())
            return {};
        return *it;
    }

    bool isIntegral(const QMetaType type)
    {
        // Each type listed fits in qint64. Unsigned 64-bit is left out because its upper half does
        // not, and readInteger has to saturate it.
        switch (type.id())
        {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
            return true;
        default:
            return false;
        }
    }

    bool isFloating(const QMetaType type)
    {
        return (type.id() == QMetaType::Double) || (type.id() == QMetaType::Float);
    }
}

QString MessageValues::readString(const QVariantMap &message, const QLatin1StringView key, const QString &fallback)
{
    return readOptionalString(message, key).value_or(fallback);
}

std::optional<QString> MessageValues::readOptionalString(const QVariantMap &message, const QLatin1StringView key)
{
    const QVariant value = valueOf(message, key);
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

qint64 MessageValues::readInteger(const QVariantMap &message, const QLatin1StringView key, const qint64 fallback)
{
    const QVariant value = valueOf(message, key);
    const QMetaType type = value.metaType();
    if (isIntegral(type))
        return value.toLongLong();
    if (type.id() == QMetaType::ULongLong)
    {
        const qulonglong big = value.toULongLong();
        return (big > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            ? std::numeric_limits<qint64>::max() : static_cast<qint64>(big);
    }
    if (isFloating(type))
    {
        const double d = std::trunc(value.toDouble());
        if (std::isnan(d))
            return fallback;
        // 2^63 is exact as a double, but the largest qint64, 2^63 - 1, is not, hence >= for the
        // upper test. -2^63 is itself a valid qint64, hence < for the lower one. Infinities are
        // caught here too; casting an out-of-range double would be undefined behaviour. So 1e19
        // gives the maximum and -2.7 gives -2.
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (d >= limit)
            return std::numeric_limits<qint64>::max();
        if (d < -limit)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    return fallback;
}

double MessageValues::readNumber(const QVariantMap &message, const QLatin1StringView key, const double fallback)
{
    const QVariant value = valueOf(message, key);
    const QMetaType type = value.metaType();
    if (isIntegral(type) || (type.id() == QMetaType::ULongLong))
        return value.toDouble();
    if (isFloating(type))
    {
        const double d = value.toDouble();
        // Infinity, unlike NaN, is returned as it is, so a caller that needs a finite number must
        // bound it.
        return std::isnan(d) ? fallback : d;
    }
    return fallback;
}

bool MessageValues::readBool(const QVariantMap &message, const QLatin1StringView key, const bool fallback)
{
    const QVariant value = valueOf(message, key);
    return (value.metaType().id() == QMetaType::Bool) ? value.toBool() : fallback;
}

QStringList MessageValues::readStringList(const QVariantMap &message, const QLatin1StringView key, const QStringList &fallback)
{
    const QVariant value = valueOf(message, key);
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList();
    if (value.metaType().id() != QMetaType::QVariantList)
        return fallback;

    QStringList items;
    for (const QVariant &item : value.toList())
    {
        // One item that is not a string rejects the whole list instead of being dropped, so
        // positions never shift. An empty list is valid and comes back empty, not as the fallback.
        if (item.metaType().id() != QMetaType::QString)
            return fallback;
        items.append(item.toString());
    }
    return items;
}

bool MessageValues::hasValue(const QVariantMap &message, const QLatin1StringView key)
{
    return valueOf(message, key).isValid();
}
