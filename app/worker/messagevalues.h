#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Typed reads of one key of a worker message. An absent or null key, or one
// whose value has another type, gives the default: some commands carry data
// that came from an HTTP client, so no value may throw, assert or overflow.
namespace MessageValues
{
    QString readString(const QVariantMap &message, QLatin1StringView key, const QString &fallback = {});
    // Absent/null/not a string gives nullopt; an empty string stays empty.
    std::optional<QString> readOptionalString(const QVariantMap &message, QLatin1StringView key);
    // Integers pass as they are; a finite double is cut towards zero and
    // saturated to the qint64 range; NaN and other types give the fallback.
    qint64 readInteger(const QVariantMap &message, QLatin1StringView key, qint64 fallback);
    // Any number; NaN stays the fallback.
    double readNumber(const QVariantMap &message, QLatin1StringView key, double fallback);
    bool readBool(const QVariantMap &message, QLatin1StringView key, bool fallback);
    // A list whose items are all strings (QStringList or QVariantList).
    QStringList readStringList(const QVariantMap &message, QLatin1StringView key, const QStringList &fallback = {});
    // Whether a key holds a value of any type (absent and null do not).
    bool hasValue(const QVariantMap &message, QLatin1StringView key);
}
