/*
 * Answers whether the stored logon shell is this host: both paths are cleaned and compared whole,
 * and the setting is read anew on each call.
 */
#include "settingsbootshell.h"

#include <QDir>

#include "../../settings/hostsettingkeys.h"
#include "../../settings/hostsettings.h"

SettingsBootShell::SettingsBootShell(const HostSettings &settings, const QString &hostExecutablePath)
    : m_settings(settings)
    , m_hostExecutablePath(QDir::cleanPath(hostExecutablePath))
{
}

bool SettingsBootShell::IsHostBootShell() const
{
    const std::optional<QString> value = m_settings.ReadString(QLatin1String(HostSettingKeys::LogonShell));
    // An empty host path would otherwise equal an empty stored value.
    if (!value || m_hostExecutablePath.isEmpty())
        return false;
    return QDir::cleanPath(value->trimmed()) == m_hostExecutablePath;
}
