#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The argument value of one device call, read strictly: a key counts only
// when it holds exactly the expected type (an integer 1 is not the boolean
// true, the text "true" neither). A missing key, a null, another type, or an
// argument value that is not a map at all leaves the caller's default.
class DeviceArguments
{
public:
    explicit DeviceArguments(const QVariant &arguments);

    QString String(const QString &key, const QString &fallback = QString()) const;
    bool Boolean(const QString &key, bool fallback = false) const;

private:
    QVariantMap m_map;
};
