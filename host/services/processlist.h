#pragma once

#include <QString>

class IProcessList
{
public:
    virtual ~IProcessList() = default;
    // Whether a process with this executable name runs, compared without
    // regard to case; false when the process list cannot be read.
    virtual bool IsProcessRunning(const QString &executableName) const = 0;
};
