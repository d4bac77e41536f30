#pragma once

#include <QString>

#include "../bootshell.h"

class HostSettings;

// Reads the logon-shell value from the host's settings store. It names the
// host only when it is exactly the host's executable path: a value that
// merely contains the host's name (say "other-program corvane_os") does not.
class SettingsBootShell final : public IBootShell
{
public:
    SettingsBootShell(const HostSettings &settings, const QString &hostExecutablePath);
    bool IsHostBootShell() const override;

private:
    const HostSettings &m_settings;
    QString m_hostExecutablePath;
};
