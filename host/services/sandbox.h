#pragma once

#include <QString>

class ISandbox
{
public:
    virtual ~ISandbox() = default;
    // The sandbox root, with its "models" and "adb_bridge" folders created on
    // every call. The path is returned even when creating them fails; it is
    // empty when no folder another account cannot change is to be had.
    virtual QString ResolveSandboxRoot() const = 0;
};
