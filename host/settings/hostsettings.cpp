/*
 * Reads typed values from the INI file, syncing before each read so that changes made by other
 * programs are seen.
 */
#include "hostsettings.h"

#include <QStandardPaths>

HostSettings::HostSettings(const QString &filePath)
    : m_settings(filePath, QSettings::IniFormat)
{
}

QString HostSettings::DefaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/corvane/corvane_os.ini");
}

std::optional<qint32> HostSettings::ReadInt32(const QString &key) const
{
    m_settings.sync();
    const QVariant value = m_settings.value(key);
    // An unquoted comma makes QSettings return a string list, which counts as absent.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok, 10);
    // " 1 " gives 1; "0x1" and "2147483648" (one past the range) give nothing.
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<QString> HostSettings::ReadString(const QString &key) const
{
    m_settings.sync();
    const QVariant value = m_settings.value(key);
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}
