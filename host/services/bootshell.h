#pragma once

class IBootShell
{
public:
    virtual ~IBootShell() = default;
    // Whether the user's logon-shell setting names this host.
    virtual bool IsHostBootShell() const = 0;
};
