#pragma once

#include <QString>

#include "../bootshell.h"

// The logon-shell role as an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/corvane_os.desktop, whose Exec names the host:
// the desktop starts the host at logon, beside its own shell, so a host that
// cannot start never leaves the user without a desktop. The host counts as
// the shell only when the entry's Exec line is exactly the one it writes
// (another letter case, other arguments, a path that merely mentions the
// host do not count).
class AutostartBootShell final : public IBootShell
{
public:
    // An empty entry path: the one under the user's configuration folder.
    explicit AutostartBootShell(const QString &hostExecutablePath, const QString &entryPath = QString());

    bool IsHostBootShell() const override;
    bool SetHostBootShell(bool enable) override;
    QString SettingPlace() const override { return m_entryPath; }

    const QString &EntryPath() const { return m_entryPath; }

private:
    QString m_hostExecutablePath;
    QString m_entryPath;
};

// "Exec=<the path>", quoted by the Desktop Entry rules: one argument in
// double quotes with ", `, $ and \ escaped, then the string escape of
// backslashes and "%%" for a percent sign. Empty for a path that cannot be
// written on one line (control characters).
QString DesktopEntryExecLine(const QString &program);
