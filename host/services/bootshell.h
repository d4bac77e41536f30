#pragma once

#include <QString>

class IBootShell
{
public:
    virtual ~IBootShell() = default;
    // Whether the user's logon-shell setting names this host.
    virtual bool IsHostBootShell() const = 0;
    // Makes the host the logon shell (true) or gives the role back (false);
    // true when the change was made (or there was nothing to remove).
    virtual bool SetHostBootShell(bool enable) = 0;
    // Where the setting is kept, as messages name it.
    virtual QString SettingPlace() const = 0;
};
