#pragma once

#include <QString>
#include <QStringList>

// Starts a program on its own, without a shell: the arguments reach it as
// given, nothing is split or expanded.
class ILauncher
{
public:
    virtual ~ILauncher() = default;
    // True when the program was started; an empty folder keeps the host's.
    virtual bool StartDetached(const QString &program, const QStringList &arguments, const QString &folder) = 0;
};
