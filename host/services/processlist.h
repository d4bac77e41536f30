#pragma once

#include <QStringList>

class IProcessList
{
public:
    virtual ~IProcessList() = default;
    // Whether a process with one of these executable names runs, compared
    // without regard to case, in one look at the process list; false when
    // the list cannot be read.
    virtual bool IsAnyProcessRunning(const QStringList &executableNames) const = 0;
};
